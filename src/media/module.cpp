#include "media/module.h"

#include <dlfcn.h>
#include <limits.h>
#include <mutex>
#include <unistd.h>

#include "media/image.h"
#include "media/reader.h"
#include "media/writer.h"

namespace media {

namespace {

struct LoadedModule {
    void* handle = nullptr;
    std::string error;
};

// The folder that holds the module, with its trailing slash, or empty when the
// running program's folder is unknown. In the build tree the module sits beside
// the program; an installed program finds it at ../lib/kestrum-media/ from its own
// folder, so an install tree copied or unpacked anywhere keeps working. The
// kernel's link names the real file, so a symbolic link to the program in another
// folder still finds it.
std::string moduleFolder() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    std::string text(path, static_cast<size_t>(length));
    const auto slash = text.rfind('/');
    if (slash == std::string::npos) return {};
    const std::string programFolder = text.substr(0, slash + 1);
    if (::access((programFolder + moduleFileName).c_str(), F_OK) == 0) return programFolder;
    return programFolder + "../lib/kestrum-media/";
}

const LoadedModule& loadedModule() {
    static LoadedModule loaded;
    static std::once_flag once;
    std::call_once(once, [] {
        const std::string folder = moduleFolder();
        if (folder.empty()) {
            loaded.error = "the media module cannot be found: the program's folder is unknown";
            return;
        }
        // The module stays loaded until the process ends: objects it made may live
        // as long as the process does.
        loaded.handle = dlopen((folder + moduleFileName).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!loaded.handle) {
            const char* reason = dlerror();
            loaded.error = std::string("the media module cannot be loaded: ") + (reason ? reason : moduleFileName);
        }
    });
    return loaded;
}

}  // namespace

void loadModule() {
    (void)loadedModule();
}

void* moduleFunction(const char* name, std::string& error) {
    const LoadedModule& loaded = loadedModule();
    if (!loaded.handle) {
        error = loaded.error;
        return nullptr;
    }
    void* function = dlsym(loaded.handle, name);
    if (!function) error = std::string("the media module has no ") + name;
    return function;
}

std::unique_ptr<Writer> createWriter(const std::string& path, FileType type, std::string& error) {
    return createWriter(path, FileHandle(), type, error);
}

std::unique_ptr<Writer> createWriter(const std::string& path, FileHandle file, FileType type, std::string& error,
                                     PlaceCheck check) {
    auto create = reinterpret_cast<CreateWriterFunction>(moduleFunction(createWriterSymbol, error));
    if (!create) return nullptr;
    return create(path, std::move(file), type, error, check);
}

std::unique_ptr<AssetReader> createReader(const Asset& asset, std::string& error) {
    auto create = reinterpret_cast<CreateReaderFunction>(moduleFunction(createReaderSymbol, error));
    if (!create) return nullptr;
    return create(asset.path(), asset.fileHandle().get(), error);
}

std::unique_ptr<ImageEngine> createImageEngine(std::string& error) {
    auto create = reinterpret_cast<CreateImageEngineFunction>(moduleFunction(createImageEngineSymbol, error));
    if (!create) return nullptr;
    return create(error);
}

}  // namespace media
