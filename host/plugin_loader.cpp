// SPDX-License-Identifier: LGPL-2.1-or-later
#include "host/plugin_loader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hook/argument_vector.h"
#include "host/command_line.h"
#include "host/host_log.h"

extern "C" {
#include <libavutil/frame.h>
}

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
// Returns null on failure and only then sets `reason`. GetLastError has to be read before another
// system call can replace its value.
void* OpenLibrary(const std::string& path, std::string& reason)
{
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module)
        reason = "cannot load it (error " + std::to_string(GetLastError()) + ")";
    return reinterpret_cast<void*>(module);
}

void* FindSymbol(void* library, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
#else
// RTLD_NOW resolves the plug-in's undefined functions here, so a missing dependency fails with a
// reason at load time instead of in the middle of a video. RTLD_LOCAL keeps its symbols from
// satisfying those of libraries loaded later.
void* OpenLibrary(const std::string& path, std::string& reason)
{
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        // dlerror clears the error as it returns it, so it is called once and its result kept.
        const char* error = dlerror();
        reason = error ? error : "cannot load it";
    }
    return library;
}

void* FindSymbol(void* library, const char* name)
{
    return dlsym(library, name);
}
#endif

// For entry points the host cannot do without. The cast is unchecked: the library is searched by
// name alone, so `Function` must match the plug-in's real signature.
template <typename Function>
Function LookUp(void* library, const std::string& path, const char* name)
{
    void* symbol = FindSymbol(library, name);
    if (!symbol)
        throw HostError("plug-in " + path + " has no function " + name);
    return reinterpret_cast<Function>(symbol);
}

#ifndef _WIN32
// Holds back what the plug-in writes to standard error while it configures.
// When the plug-in ends the process instead (a bad option), the held-back
// text is its error message and is let through on the way out. A file, not a
// pipe: a message longer than a pipe holds would block the plug-in for ever.
class StderrHold {
public:
    // When no temporary file can be made, held_ stays null, messages go straight to standard error
    // and Finish does nothing.
    StderrHold()
    {
        held_ = tmpfile();
        if (!held_)
            return;
        // Text buffered before the hold must reach the real standard error, not the file.
        fflush(stderr);
        savedStderr_ = dup(STDERR_FILENO);
        dup2(fileno(held_), STDERR_FILENO);
        active_ = this;
        static bool registered = false;
        // Exit handlers cannot be taken back, so one is registered for the whole process and finds
        // the current hold through active_. It is needed because exit() does not run the
        // destructors of local objects.
        if (!registered) {
            registered = true;
            atexit([] {
                if (active_)
                    active_->Finish(true);
            });
        }
    }
    ~StderrHold() { Finish(false); }
    StderrHold(const StderrHold&) = delete;
    StderrHold& operator=(const StderrHold&) = delete;

    // Restores standard error, then copies the held text there or drops it. Clearing held_ makes a
    // second call harmless, and clearing active_ keeps the exit handler off a hold that is gone.
    void Finish(bool passThrough)
    {
        if (!held_)
            return;
        // Must come before dup2, or text still buffered would escape to the real standard error.
        fflush(stderr);
        dup2(savedStderr_, STDERR_FILENO);
        close(savedStderr_);
        if (passThrough) {
            // The descriptor shares its file position with the one the plug-in wrote through, so
            // reading has to start over from the beginning.
            rewind(held_);
            char buffer[4096];
            size_t length;
            while ((length = fread(buffer, 1, sizeof buffer, held_)) > 0)
                if (write(STDERR_FILENO, buffer, length) < 0)
                    break;
        }
        fclose(held_);
        held_ = nullptr;
        active_ = nullptr;
    }

private:
    // The hold in progress, or null; there is room for one at a time.
    static StderrHold* active_;
    FILE* held_ = nullptr;
    int savedStderr_ = -1;
};

StderrHold* StderrHold::active_ = nullptr;
#endif

void* ConfigureInstance(const PluginLibrary& library, const std::vector<std::string>& arguments)
{
    std::vector<std::string> texts{FileNameOf(library.path())};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    ArgumentVector argv(std::move(texts));
    void* context = nullptr;
    const int result = library.configure(&context, argv.argc(), argv.argv());
    // The throw leaves the PluginInstance constructor, so the destructor does not run and Release
    // is not called for a refused configuration.
    if (result != 0 || !context)
        throw HostError("plug-in " + library.path() + " refused its configuration");
    return context;
}

// Accepts both separators. "/opt/fxhost" gives "/opt", a bare "fxhost" gives ".", and "/fxhost"
// gives an empty string, which still works once "/" and a file name are appended.
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string ExecutablePath(const char* argv0)
{
#ifdef _WIN32
    char buffer[MAX_PATH];
    // A result equal to MAX_PATH means the name was cut off, so argv0 is used instead.
    const DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    if (length > 0 && length < MAX_PATH)
        return std::string(buffer, length);
#else
    char buffer[4096];
    // readlink adds no terminating null, hence the explicit length. Where /proc is not available
    // it returns -1 and argv0 serves.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length > 0)
        return std::string(buffer, static_cast<size_t>(length));
#endif
    return argv0 ? argv0 : "";
}

}  // namespace

PluginLibrary::PluginLibrary(const std::string& path) : path_(path)
{
    std::string reason;
    void* library = OpenLibrary(path, reason);
    if (!library)
        throw HostError("cannot load plug-in " + path + ": " + reason);
    configure = LookUp<FramefxConfigureFunction>(library, path, "Configure");
    process = LookUp<FramefxProcessFunction>(library, path, "Process");
    release = LookUp<FramefxReleaseFunction>(library, path, "Release");
    // These two may be missing, so they skip LookUp and its exception: EffectName then falls back
    // to the header's names, and DrawsRandomNumbers answers true.
    effectName_ = reinterpret_cast<EffectNameFunction>(FindSymbol(library, "FramefxEffectName"));
    drawsRandomNumbers_ = reinterpret_cast<DrawsRandomNumbersFunction>(
        FindSymbol(library, "FramefxEffectDrawsRandomNumbers"));
}

std::string PluginLibrary::EffectName(int number) const
{
    const char* name = effectName_ ? effectName_(number) : HeaderEffectName(number);
    return name ? name : "";
}

bool PluginLibrary::DrawsRandomNumbers(int number) const
{
    return drawsRandomNumbers_ ? drawsRandomNumbers_(number) != 0 : true;
}

const char* HeaderEffectName(int number)
{
    static const char* const kNames[FRAMEFX_EFFECT_COUNT] = {FRAMEFX_EFFECT_NAMES};
    // Effect 1 is at index 0; the range test also keeps 0 and negative numbers from indexing
    // outside the table.
    return number >= 1 && number <= FRAMEFX_EFFECT_COUNT ? kNames[number - 1] : nullptr;
}

PluginInstance::PluginInstance(const PluginLibrary& library,
                               const std::vector<std::string>& arguments, bool showMessages)
    : library_(library)
{
#ifndef _WIN32
    if (!showMessages) {
        // Lives until ConfigureInstance returns or throws, so standard error is restored either
        // way.
        StderrHold hold;
        context_ = ConfigureInstance(library, arguments);
        return;
    }
#endif
    (void)showMessages;
    context_ = ConfigureInstance(library, arguments);
}

PluginInstance::~PluginInstance()
{
    library_.release(context_);
}

// The picture holds the frame's own plane pointers, so the plug-in writes straight into its
// buffers. The caller must pass a writable frame, as PluginThreads does through MakeWritable.
void PluginInstance::Process(AVFrame* frame)
{
    FramefxPicture picture;
    for (int plane = 0; plane < 4; ++plane) {
        picture.data[plane] = frame->data[plane];
        picture.linesize[plane] = frame->linesize[plane];
    }
    // Has to precede the plug-in's call, and PutBack has to follow it, for the original alpha to
    // survive.
    alpha_.SetAside(frame);
    {
        const PluginMessages fromThePlugin;
        library_.process(context_, &picture, frame->format, frame->width, frame->height);
    }
    alpha_.PutBack(frame);
}

namespace {

std::string DefaultPluginPath(const char* argv0)
{
    const std::string folder = FolderOf(ExecutablePath(argv0));
    const std::string beside = folder + "/" + FXHOST_PLUGIN_FILE_NAME;
#ifndef _WIN32
    // Tests existence alone: a file beside the executable that cannot be loaded is still chosen
    // and fails in PluginLibrary. With neither file present, the load error names the installed
    // path.
    if (access(beside.c_str(), F_OK) != 0)
        return folder + "/" FXHOST_INSTALLED_PLUGIN_FOLDER "/" FXHOST_PLUGIN_FILE_NAME;
#endif
    return beside;
}

}  // namespace

std::string PluginPathFor(const HostOptions& options, const char* argv0)
{
    return options.pluginPath.empty() ? DefaultPluginPath(argv0) : options.pluginPath;
}

// A path without a separator comes back whole; one that ends in a separator gives an empty name.
std::string FileNameOf(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
