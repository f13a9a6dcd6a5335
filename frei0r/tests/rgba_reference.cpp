// Runs raw RGBA frames through Configure, Process and Release directly, as a
// host that hands the plug-in RGBA pictures would; the frei0r tests compare
// the filter's frames with these.
// Usage: rgba_reference WIDTH HEIGHT INPUT.rgba OUTPUT.rgba [plug-in arguments...]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/picture.h"

extern "C" {
#include <libavutil/pixfmt.h>

int Configure(void** contextOut, int argc, char** argv);
void Process(void* opaque, AVPicture* picture, int pixelFormat, int width, int height);
void Release(void* opaque);
}

int main(int argc, char** argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: %s WIDTH HEIGHT INPUT.rgba OUTPUT.rgba [arguments...]\n",
                argv[0]);
        return 2;
    }
    const int width = atoi(argv[1]);
    const int height = atoi(argv[2]);
    FILE* input = fopen(argv[3], "rb");
    FILE* output = fopen(argv[4], "wb");
    if (width <= 0 || height <= 0 || !input || !output) {
        fprintf(stderr, "%s: bad size or file\n", argv[0]);
        return 2;
    }

    // The same vector the frei0r filter builds: the size first, then the rest.
    std::vector<std::string> words = {"framefx", "-width", argv[1], "-height", argv[2]};
    for (int i = 5; i < argc; ++i)
        words.emplace_back(argv[i]);
    std::vector<char*> pluginArgv;
    for (std::string& word : words)
        pluginArgv.push_back(&word[0]);
    pluginArgv.push_back(nullptr);
    void* context = nullptr;
    Configure(&context, static_cast<int>(words.size()), pluginArgv.data());

    const size_t rowBytes = static_cast<size_t>(width) * 4;
    std::vector<uint8_t> frame(rowBytes * height);
    while (fread(frame.data(), 1, frame.size(), input) == frame.size()) {
        AVPicture picture = {};
        picture.data[0] = frame.data();
        picture.linesize[0] = static_cast<int>(rowBytes);
        Process(context, &picture, AV_PIX_FMT_RGBA, width, height);
        fwrite(frame.data(), 1, frame.size(), output);
    }
    Release(context);
    fclose(input);
    return fclose(output) == 0 ? 0 : 1;
}
