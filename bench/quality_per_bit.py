"""Quality per bit: what edit and encode write beside what ffmpeg writes when it
drives the same encoder with the same settings, both measured against the same
source pictures. The bench scripts bench/edit and bench/encode import this.

A clip with motion and detail (ffmpeg's testsrc2: moving gradients, edges and
text, no grain, so the bits go to the pictures rather than to noise) is made at
each rate; both outputs are read back by ffmpeg and compared with the
source: PSNR over all planes and SSIM, with the bytes each wrote and its key
pictures, since a key picture costs several times a predicted one and the rest of
the pictures pay for it at a fixed bit rate.
"""
import re
import subprocess

# The rates a host meets most: film, NTSC video and 60 fps screen captures.
RATES = ["24000/1001", "30000/1001", "60/1"]


def rate_value(rate):
    num, den = (rate.split("/") + ["1"])[:2]
    return int(num) / int(den)


def clip_filter(width, height, rate, seconds):
    """A moving test pattern."""
    return f"testsrc2=size={width}x{height}:rate={rate}:duration={seconds}"


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", *args], check=True)


def key_pictures(movie):
    """How many key pictures the movie's first video stream holds."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=flags",
                          "-of", "csv=p=0", movie], capture_output=True, text=True, check=True).stdout
    return sum(1 for line in out.splitlines() if "K" in line)


def video_bytes(movie):
    """The bytes of the movie's first video stream alone (no sound, no boxes)."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=size",
                          "-of", "csv=p=0", movie], capture_output=True, text=True, check=True).stdout
    return sum(int(line) for line in out.splitlines() if line.strip().isdigit())


def psnr_ssim(movie, reference_args, reference_chain):
    """PSNR (all planes, average) and SSIM (All) of movie's pictures against the
    reference, which ffmpeg reads with reference_args (its input options and path)
    and brings to 8-bit 4:2:0 through reference_chain, as it does the movie."""
    graph = (f"[0:v]format=yuv420p,split[a1][a2];[1:v]{reference_chain},format=yuv420p,split[b1][b2];"
             "[a1][b1]psnr[p];[a2][b2]ssim[s];[p][s]hstack=inputs=2")
    result = subprocess.run(["ffmpeg", "-hide_banner", "-noautorotate", "-i", movie, *reference_args,
                             "-filter_complex", graph, "-f", "null", "-"], capture_output=True, text=True)
    p = re.search(r"PSNR .*average:([0-9.]+|inf)", result.stderr)
    s = re.search(r"SSIM .*All:([0-9.]+)", result.stderr)
    if not p or not s:
        raise RuntimeError(f"no PSNR/SSIM for {movie}:\n{result.stderr[-2000:]}")
    return float(p.group(1)), float(s.group(1))


def header():
    return (f"{'rate':>10} {'ours KiB':>9} {'ff KiB':>8} {'size':>5} {'ours keys':>9} {'ff keys':>7} "
            f"{'ours dB':>8} {'ff dB':>7} {'dB diff':>7} {'ours SSIM':>9} {'ff SSIM':>8}")


def row(rate, ours, theirs):
    """ours and theirs: (bytes, keys, psnr, ssim)."""
    return (f"{rate:>10} {ours[0] / 1024:9.0f} {theirs[0] / 1024:8.0f} {ours[0] / theirs[0]:5.3f} "
            f"{ours[1]:9d} {theirs[1]:7d} {ours[2]:8.3f} {theirs[2]:7.3f} {ours[2] - theirs[2]:+7.3f} "
            f"{ours[3]:9.5f} {theirs[3]:8.5f}")


def measured(movie, reference_args, reference_chain):
    """(bytes, key pictures, PSNR, SSIM) of movie against the reference."""
    psnr, ssim = psnr_ssim(movie, reference_args, reference_chain)
    return video_bytes(movie), key_pictures(movie), psnr, ssim
