"""Core counts for the benches: each count's runs confined to that many cores.

With cgroup v1 cpusets writable (root), each count gets a cpuset of its own,
made for the run and removed after it, holding the first N of the cores the bench
may use; a process started in it, and every thread it starts, cannot leave it.
Elsewhere the processes are started with that CPU affinity, which a thread could
change (the header says which). A count above the cores the bench may use is
left out: a machine with fewer cores shows what it has.
"""
import os

ROOT = "/sys/fs/cgroup/cpuset"


def parse_counts(text):
    return [int(count) for count in text.split(",") if count]


class CoreCounts:
    def __init__(self, counts):
        self.cores = sorted(os.sched_getaffinity(0))
        self.counts = [count for count in counts if count <= len(self.cores)]
        self.left_out = [count for count in counts if count > len(self.cores)]
        self.cgroup = os.access(ROOT, os.W_OK) and os.path.exists(os.path.join(ROOT, "cpuset.cpus"))
        self.made = []
        self.current = None

    def describe(self):
        how = "a cgroup cpuset each" if self.cgroup else "CPU affinity (no writable cgroup cpuset here)"
        text = f"core counts {','.join(map(str, self.counts))} on cores {self.cores[0]}-{self.cores[-1]}, {how}"
        if self.left_out:
            text += f"; left out {','.join(map(str, self.left_out))} (only {len(self.cores)} cores)"
        return text

    def enter(self, count):
        """Runs started from now on (through place) keep to count cores."""
        chosen = self.cores[:count]
        if not self.cgroup:
            self.current = ("affinity", chosen)
            return
        path = os.path.join(ROOT, f"kestrum-bench-{os.getpid()}-{count}")
        if not os.path.isdir(path):
            os.mkdir(path)
            self.made.append(path)
            with open(os.path.join(path, "cpuset.cpus"), "w") as f:
                f.write(",".join(map(str, chosen)))
            with open(os.path.join(ROOT, "cpuset.mems")) as parent, open(os.path.join(path, "cpuset.mems"), "w") as f:
                f.write(parent.read().strip())
        self.current = ("cpuset", path)

    def place(self):
        """subprocess's preexec_fn: moves the new process where the count says."""
        if self.current is None:
            return
        kind, where = self.current
        if kind == "affinity":
            os.sched_setaffinity(0, where)
        else:
            with open(os.path.join(where, "tasks"), "w") as f:
                f.write(str(os.getpid()))

    def close(self):
        for path in self.made:
            try:
                os.rmdir(path)
            except OSError:
                pass
        self.made = []


def table(title, jobs, counts, cells):
    """Prints jobs × counts; cells[(job, count)] is the text of a cell."""
    print(title)
    print(f"{'job':<12}" + "".join(f" {f'{count} core' + ('s' if count > 1 else ''):>27}" for count in counts))
    for job in jobs:
        print(f"{job:<12}" + "".join(f" {cells.get((job, count), '-'):>27}" for count in counts))
