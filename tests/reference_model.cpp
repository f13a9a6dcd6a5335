// SPDX-License-Identifier: LGPL-2.1-or-later
#include "reference_model.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/cpu_dispatch.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace reference_model {
namespace {

// Upper bound on the effect count: EffectNumbers returns an empty list for a larger count. The
// default list holds one number for each effect case in ApplyEffect, so a new effect needs all
// three changed together.
constexpr int kListLength = 17;
constexpr const char* kDefaultList = "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17";
// Room after every picture for libswscale's vector loads and stores.
constexpr size_t kSlack = 1024;

// Looks the name up in a table of member pointers and returns the address of the matching field
// inside values, so the result is valid for as long as values is. Null tells Parse that the name
// is not an integer option.
int32_t* IntegerOption(OptionValues& values, const std::string& name)
{
    const struct {
        const char* name;
        int32_t OptionValues::*field;
    } options[] = {
        {"width", &OptionValues::width},
        {"height", &OptionValues::height},
        {"type", &OptionValues::type},
        {"effectcount", &OptionValues::effectCount},
        {"brightness", &OptionValues::brightness},
        {"contrast", &OptionValues::contrast},
        {"saturation", &OptionValues::saturation},
        {"eleft", &OptionValues::effectLeft},
        {"etop", &OptionValues::effectTop},
        {"ewidth", &OptionValues::effectWidth},
        {"eheight", &OptionValues::effectHeight},
    };
    for (const auto& option : options)
        if (name == option.name)
            return &(values.*option.field);
    return nullptr;
}

// The format must take exactly two strings, program then argument. A result longer than 4095
// characters is cut off by snprintf.
std::string Message(const char* format, const std::string& program, const std::string& argument)
{
    char line[4096];
    std::snprintf(line, sizeof line, format, program.c_str(), argument.c_str());
    return line;
}

// Widens to 64 bits before multiplying, since doubling a large int32_t would overflow. For example
// 1500000000 doubles to 3000000000 and is clamped to 2147483647.
int32_t Doubled(int32_t value)
{
    return static_cast<int32_t>(
        std::clamp<int64_t>(int64_t{value} * 2, INT32_MIN, INT32_MAX));
}

// Left, top, width, height, each test in its order; the first that holds refuses.
bool RegionFits(int64_t pictureWidth, int64_t pictureHeight, int64_t left, int64_t top,
                int64_t width, int64_t height)
{
    if (left < 0) return false;
    if (top > pictureHeight) return false;
    if (top < 0) return false;
    if (left > pictureWidth) return false;
    // Compares against the room left of the edge: in a 640-wide picture with left 600, a width of
    // 40 fits and 41 is refused. A left equal to the picture width passes the test above, but then
    // no positive width fits.
    if (width > pictureWidth - left) return false;
    if (width <= 0) return false;
    if (height > pictureHeight - top) return false;
    if (height <= 0) return false;
    return true;
}

// Returns exactly count numbers when count is in range: missing entries stay 0 and surplus ones
// are dropped. "3,5" with count 4 gives 3, 5, 0, 0, and ApplyEffect does nothing for 0.
std::vector<int32_t> EffectNumbers(const std::string& text, int32_t count)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        // The piece after the last comma runs to the end of the text, so even a text without
        // commas yields one piece. Empty pieces are kept, so "1,,3" gives 1, 0, 3.
        pieces.push_back(text.substr(start, comma == std::string::npos ? std::string::npos
                                                                        : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    if (count < 0 || count > kListLength)
        return {};
    std::vector<int32_t> numbers(count, 0);
    for (int i = 0; i < count && i < static_cast<int>(pieces.size()); ++i)
        numbers[i] = std::atoi(pieces[i].c_str());
    return numbers;
}

int Sum(uint8_t* pixel) { return pixel[0] + pixel[1] + pixel[2]; }

// memset stores the low eight bits of value, so callers bring it into 0 to 255 first.
void Paint(uint8_t* pixel, int value) { std::memset(pixel, value, 3); }

// memmove, because effects 2 and 11 can draw a zero displacement and then copy a pixel onto
// itself, an overlap memcpy does not allow.
void Copy(uint8_t* to, const uint8_t* from) { std::memmove(to, from, 3); }

void Exchange(uint8_t* a, uint8_t* b)
{
    for (int channel = 0; channel < 3; ++channel)
        std::swap(a[channel], b[channel]);
}

// Goes row by row from the top left. The order matters to effect 9, whose callback draws a random
// number per pixel. The region must lie inside the image, as no bounds are tested here.
void ForEachPixel(const Region& region, BgrImage& image, void (*change)(uint8_t* pixel))
{
    for (int y = region.top; y < region.top + region.height; ++y)
        for (int x = region.left; x < region.left + region.width; ++x)
            change(image.pixel(x, y));
}

int ReliefValue(int a, int b)
{
    // Equal inputs give the mid grey 140. An input of 200 against 50 gives 290, clamped to 255;
    // 100 against 200 gives 40, raised to 64; 0 against 255 gives -115, which abs turns into 115.
    const int v = std::abs(a - b + 140);
    return std::clamp(v, 64, 255);
}

// Visiting order makes every neighbour read an old value, so the model reads
// from a copy.
void Relief(BgrImage& image, int step, int firstX, int lastX, int firstY, int lastY)
{
    BgrImage before = image;
    for (int y = firstY; y <= lastY; ++y)
        for (int x = firstX; x <= lastX; ++x)
            for (int channel = 0; channel < 3; ++channel)
                image.pixel(x, y)[channel] = static_cast<uint8_t>(ReliefValue(
                    before.pixel(x, y)[channel], before.pixel(x + step, y + step)[channel]));
}

void Mosaic(BgrImage& image)
{
    // Cell size grows with the longer side and is at least 5: 1920x1080 gives 1920 / 70 = 27,
    // while 320x240 gives 4 and so 5.
    const int side = std::max(std::max(image.width, image.height) / 70, 5);
    for (int rowStart = 0; rowStart < image.height; rowStart += side) {
        const int rowEnd = std::min(rowStart + side, image.height);
        for (int columnStart = 0; columnStart < image.width; columnStart += side) {
            const int columnEnd = std::min(columnStart + side, image.width);
            uint8_t sample[3];
            // Takes the cell's middle pixel. Even a one-pixel cell at the edge stays in bounds:
            // columns 639 to 640 give (639 + 640) / 2 = 639.
            Copy(sample, image.pixel((columnStart + columnEnd) / 2, (rowStart + rowEnd) / 2));
            for (int y = rowStart; y < rowEnd; ++y)
                for (int x = columnStart; x < columnEnd; ++x)
                    Copy(image.pixel(x, y), sample);
        }
    }
}

// A frame's picture bytes in memory of the model's own, in rows with ample
// room filled out with copies of each row's last pixel, zeroes below:
// libswscale never sees the frame itself.
class RoomyCopy {
public:
    RoomyCopy(const AVPicture& frame, AVPixelFormat format, int width, int height)
        : format_(format), width_(width), height_(height)
    {
        // Rounding the width up to a multiple of 64 creates the spare room at the end of each row:
        // a width of 100 gets rows laid out for 128 pixels.
        const int roomyWidth = FFALIGN(width, 64);
        const int size = av_image_get_buffer_size(format, roomyWidth, height, 64);
        buffer_ = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(size) + kSlack));
        av_image_fill_arrays(picture.data, picture.linesize, buffer_, format, roomyWidth, height,
                             64);
        av_image_copy(picture.data, picture.linesize, const_cast<const uint8_t**>(frame.data),
                      frame.linesize, format, width, height);
        const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
        int pixelBytes[4] = {};
        // Gives the byte distance between neighbouring pixels in each plane, which the fill loop
        // below steps back by.
        av_image_fill_max_pixsteps(pixelBytes, nullptr, descriptor);
        for (int plane = 0; plane < av_pix_fmt_count_planes(format); ++plane) {
            const int rowBytes = av_image_get_linesize(format, width, plane);
            // Planes 1 and 2 may be vertically subsampled, and the row count rounds up: with
            // 4:2:0, a height of 5 has 3 chroma rows.
            const int rows = plane == 1 || plane == 2
                                 ? AV_CEIL_RSHIFT(height, descriptor->log2_chroma_h)
                                 : height;
            for (int y = 0; y < rows; ++y) {
                uint8_t* row =
                    picture.data[plane] + static_cast<ptrdiff_t>(y) * picture.linesize[plane];
                // Must run with rising x, because bytes far from the picture edge are copied from
                // bytes filled just before. For BGR24 at width 100, bytes 300 to 383 repeat bytes
                // 297 to 299 in turn, keeping the channel order.
                for (int x = rowBytes; x < picture.linesize[plane]; ++x)
                    row[x] = row[x - pixelBytes[plane]];
            }
        }
    }
    // The destructor frees buffer_, so a copied object would free the same memory twice.
    RoomyCopy(const RoomyCopy&) = delete;
    RoomyCopy& operator=(const RoomyCopy&) = delete;
    ~RoomyCopy() { av_free(buffer_); }

    // Only the picture bytes go back.
    void CopyBack(AVPicture& frame) const
    {
        // Uses the true width, not the roomy one, so filler pixels and an extra converted column
        // stay behind.
        av_image_copy(frame.data, frame.linesize, const_cast<const uint8_t**>(picture.data),
                      picture.linesize, format_, width_, height_);
    }

    // Its plane pointers lead into buffer_ and are valid only while this object lives.
    AVPicture picture = {};

private:
    AVPixelFormat format_;
    int width_;
    int height_;
    uint8_t* buffer_;
};

// Source and target sizes are the same, so the context converts the format without resizing the
// picture. It can be null for an unsupported conversion, and the caller frees it with
// sws_freeContext.
SwsContext* Scaler(int width, int height, AVPixelFormat from, AVPixelFormat to)
{
    return sws_getContext(width, height, from, width, height, to, SWS_BICUBIC, nullptr, nullptr,
                          nullptr);
}

// Without x86's vector forms, libswscale converts YUV 4:2:0 to packed RGB at
// even heights in pixel pairs and leaves an odd-width row's last pixel
// unwritten; the plug-in converts one column more there, from and into rows
// with room for it, and drops that column.
int PackedRgbWidth(int width, int height, AVPixelFormat target)
{
#if FRAMEFX_X86
    (void)height;
    (void)target;
    return width;
#else
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(target);
    const bool packedRgb = (descriptor->flags & AV_PIX_FMT_FLAG_RGB) &&
                           !(descriptor->flags & AV_PIX_FMT_FLAG_PLANAR);
    // For BGR24, 641x480 gives 642, while 641x481 and 640x480 keep their width.
    return packedRgb && width % 2 != 0 && height % 2 == 0 ? width + 1 : width;
#endif
}

// The scaler skips the last partial 16-pixel group of packed rows at some
// widths, so it converts into rows with room for whole groups.
BgrImage ToBgr(const AVPicture& frame, int width, int height)
{
    const int convertedWidth = PackedRgbWidth(width, height, AV_PIX_FMT_BGR24);
    const RoomyCopy roomy(frame, AV_PIX_FMT_YUV420P, width, height);
    // When a column is added, the source must hold a readable pixel there; the roomy copy supplies
    // a repeat of the last one. Otherwise the frame's own planes are read.
    const AVPicture& yuv = convertedWidth == width ? frame : roomy.picture;
    BgrImage image{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
    // A width of 100 becomes 112 pixels, or 336 bytes, which the next line aligns to 384. Rounding
    // up to 16 also covers the extra column of an odd width.
    const int paddedWidth = (width + 15) / 16 * 16;
    const int lineSize = FFALIGN(paddedWidth * 3, 64);
    uint8_t* padded =
        static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(lineSize) * height + kSlack));
    uint8_t* planes[4] = {padded, nullptr, nullptr, nullptr};
    int lineSizes[4] = {lineSize, 0, 0, 0};
    SwsContext* context = Scaler(convertedWidth, height, AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGR24);
    sws_scale(context, yuv.data, yuv.linesize, 0, height, planes, lineSizes);
    sws_freeContext(context);
    // Copies row by row, because the image is tightly packed while the padded rows are longer. The
    // padding and any extra column are dropped here.
    for (int y = 0; y < height; ++y)
        std::memcpy(image.pixel(0, y), padded + static_cast<size_t>(lineSize) * y,
                    static_cast<size_t>(width) * 3);
    av_free(padded);
    return image;
}

void FromBgr(const BgrImage& image, AVPicture& yuv)
{
    // Works on a copy so that the slack can be appended without changing the caller's image.
    std::vector<uint8_t> packed(image.bytes);
    packed.resize(packed.size() + kSlack, 0);
    uint8_t* planes[4] = {packed.data(), nullptr, nullptr, nullptr};
    int lineSizes[4] = {image.width * 3, 0, 0, 0};
    SwsContext* context = Scaler(image.width, image.height, AV_PIX_FMT_BGR24, AV_PIX_FMT_YUV420P);
    sws_scale(context, planes, lineSizes, 0, image.height, yuv.data, yuv.linesize);
    sws_freeContext(context);
}

// Adjusts tone in the frame itself, then runs the effects on a BGR copy and writes that back. The
// result is the BGR picture before its conversion back to YUV, and is empty when no effects ran.
BgrImage RunEngine(const Instance& instance, AVPicture* frame, int width, int height,
                   int64_t clockSeconds)
{
    // Frames of another size than configured pass without tone or effects.
    if (width != instance.width || height != instance.height || width <= 0 || height <= 0)
        return {};
    // Copies plane pointers, not pixels, so writes through view land in the caller's frame.
    AVPicture view = {};
    for (int plane = 0; plane < 3; ++plane)
        view.data[plane] = frame->data[plane];
    view.linesize[0] = frame->linesize[0];
    view.linesize[1] = frame->linesize[1];
    view.linesize[2] = frame->linesize[2];
    AdjustTone(instance, &view);
    if (instance.effects.empty())
        return {};
    // Must follow AdjustTone, since it copies the bytes as they are at this point and later
    // overwrites the frame with them.
    RoomyCopy yuv(view, AV_PIX_FMT_YUV420P, width, height);
    BgrImage image = ToBgr(yuv.picture, width, height);
    const Region region{instance.regionLeft, instance.regionTop, instance.regionWidth,
                        instance.regionHeight};
    // Effects accumulate: each works on the result of the one before, so the order of the list
    // matters.
    for (int32_t number : instance.effects)
        ApplyEffect(number, image, region, clockSeconds);
    FromBgr(image, yuv.picture);
    yuv.CopyBack(view);
    return image;
}

}  // namespace

// Returns an empty string on success, or the message for the first bad option. Values are written
// into options as they are read, so those set before an error remain, and a repeated option keeps
// its last value.
std::string Model::Parse(const std::vector<std::string>& argv)
{
    const int argc = static_cast<int>(argv.size());
    bool optionsOn = true;
    for (int index = 1; index < argc;) {
        const std::string& argument = argv[index++];
        // Arguments without a leading dash, and a lone "-", are skipped rather than refused.
        if (!optionsOn || argument.empty() || argument[0] != '-' || argument == "-")
            continue;
        if (argument == "--") {
            optionsOn = false;
            continue;
        }
        // Strips one dash, so "--width" is looked up as "-width" and reported as unrecognized.
        const std::string name = argument.substr(1);
        int32_t* integer = IntegerOption(options, name);
        if (!integer && name != "effectarray")
            return Message("%s: unrecognized option '%s'\n", argv[0], argument);
        if (index >= argc)
            return Message("%s: missing argument for option '%s'\n", argv[0], argument);
        // The next argument is taken as the value even if it begins with a dash, which lets
        // "-brightness -20" work.
        const std::string& value = argv[index++];
        if (integer)
            *integer = std::atoi(value.c_str());
        else
            options.effectArray = value;
    }
    return {};
}

Instance Model::Configure(const std::vector<std::string>& argv)
{
    // The message is dropped: after a parse error, configuration continues with the values read so
    // far.
    Parse(argv);
    Instance instance;
    instance.width = options.width;
    instance.height = options.height;
    instance.brightness = Doubled(options.brightness);
    instance.contrast = Doubled(options.contrast);
    instance.saturation = Doubled(options.saturation);
    instance.regionWidth = options.width;
    instance.regionHeight = options.height;
    // Zero stands for the full picture size, not for the rest of it. With a 640-wide picture, left
    // 10 and width 0, the width becomes 640, RegionFits refuses it and the region keeps its
    // defaults.
    const int32_t regionWidth = options.effectWidth == 0 ? options.width : options.effectWidth;
    const int32_t regionHeight =
        options.effectHeight == 0 ? options.height : options.effectHeight;
    if (RegionFits(options.width, options.height, options.effectLeft, options.effectTop,
                   regionWidth, regionHeight)) {
        instance.regionLeft = options.effectLeft;
        instance.regionTop = options.effectTop;
        instance.regionWidth = regionWidth;
        instance.regionHeight = regionHeight;
    }
    // The two branches differ in type, so the result is a temporary string, kept alive by the
    // reference until the function ends.
    const std::string& text = options.effectArray.empty() ? kDefaultList : options.effectArray;
    instance.effects = EffectNumbers(text, options.effectCount);
    return instance;
}

void AdjustTone(const Instance& instance, AVPicture* yuv)
{
    if (!yuv->data[0] || !yuv->data[1] || !yuv->data[2] || instance.width < 0 ||
        instance.height < 0)
        return;
    // Neutral is 100 percent and the upper limit 200; there is no lower limit, so a setting below
    // -100 gives a negative factor. The sum is taken in 64 bits to avoid overflow.
    const int contrastPercent =
        static_cast<int>(std::min<int64_t>(int64_t{instance.contrast} + 100, 200));
    const int saturationPercent =
        static_cast<int>(std::min<int64_t>(int64_t{instance.saturation} + 100, 200));
    // Luma is scaled around 16, so black keeps its level under contrast alone. At 150 percent with
    // brightness 10, a byte of 116 becomes 100 * 1.5 + 26 = 176.
    const float lumaFactor = static_cast<float>(contrastPercent) / 100.0f;
    const float lumaOffset = static_cast<float>(instance.brightness) + 16.0f;

    const int lumaLineSize = yuv->linesize[0];
    if ((instance.brightness != 0 || contrastPercent != 100) && instance.height > 0 &&
        lumaLineSize > 0) {
        // Limits the loop to the line size, so a short row is not overrun into the next one.
        const int columns = std::min(instance.width, lumaLineSize);
        for (int y = 0; y < instance.height; ++y) {
            uint8_t* row = yuv->data[0] + static_cast<ptrdiff_t>(y) * lumaLineSize;
            for (int x = 0; x < columns; ++x) {
                const float scaled = static_cast<float>(row[x] - 16) * lumaFactor;
                const float value = scaled + lumaOffset;
                // Clamped before truncation, which gives the same byte wherever
                // truncation is defined.
                row[x] = value >= 255.0f ? 255 : value <= 0.0f ? 0 : static_cast<uint8_t>(value);
            }
        }
    }

    // Rounds down, as does the column count below: with odd dimensions the last chroma row and
    // column keep their values.
    const int chromaRows = instance.height / 2;
    if ((contrastPercent != 100 || saturationPercent != 100) && chromaRows > 0 &&
        yuv->linesize[1] > 0 && yuv->linesize[2] > 0) {
        for (int y = 0; y < chromaRows; ++y)
            for (int plane = 1; plane <= 2; ++plane) {
                const int lineSize = yuv->linesize[plane];
                const int columns = std::min(instance.width / 2, lineSize);
                uint8_t* row = yuv->data[plane] + static_cast<ptrdiff_t>(y) * lineSize;
                for (int x = 0; x < columns; ++x) {
                    const int64_t distance = row[x] - 128;
                    // Chroma is scaled around 128 by both percentages, and division truncates
                    // toward zero. At 150 and 100 percent, 178 gives 7500, then 75, and ends as
                    // 203; 78 gives -7500, then -74, and ends as 54.
                    const int64_t scaled = distance * contrastPercent * saturationPercent / 100;
                    const int64_t rounded = (scaled + 50) / 100;
                    row[x] = static_cast<uint8_t>(std::clamp<int64_t>(rounded + 128, 0, 255));
                }
            }
    }
}

void ApplyEffect(int number, BgrImage& image, const Region& region, int64_t clockSeconds)
{
    const int top = region.top;
    const int left = region.left;
    // bottom and right are inclusive, so the loops below compare with <=.
    const int bottom = region.top + region.height - 1;
    const int right = region.left + region.width - 1;
    switch (number) {
    case 1:
        ForEachPixel(region, image, [](uint8_t* p) {
            Paint(p, (30 * p[0] + 59 * p[1] + 11 * p[2]) / 100);
        });
        break;
    case 2:
        // Effects 9 and 11 draw from the same generator without seeding it, so their output
        // depends on this seed and on the draws made since.
        std::srand(static_cast<unsigned>(static_cast<uint64_t>(clockSeconds) & 0xffffffffu));
        // The margin of 2 equals the largest displacement, which keeps every source pixel inside
        // the region.
        for (int y = top + 2; y <= bottom - 2; ++y)
            for (int x = left + 2; x <= right - 2; ++x) {
                // The four draws happen in this order for each pixel; changing their order or
                // number changes the whole pattern after it.
                const int r1 = std::rand(), r2 = std::rand(), r3 = std::rand(), r4 = std::rand();
                const int dx = r2 % 3 == 2 ? r1 % 3 : -(r1 % 3);
                const int dy = r4 % 3 == 1 ? r3 % 3 : -(r3 % 3);
                Copy(image.pixel(x, y), image.pixel(x + dx, y + dy));
            }
        break;
    case 3: {
        // Neighbours are compared at their old values, so results are written to image while
        // before is read.
        BgrImage before = image;
        for (int y = top; y <= bottom - 1; ++y)
            for (int x = left; x <= right - 1; ++x) {
                const int m = Sum(before.pixel(x, y)) / 3;
                const int mr = Sum(before.pixel(x + 1, y)) / 3;
                const int md = Sum(before.pixel(x + 1, y + 1)) / 3;
                // Compares with the right and the lower right neighbour. A mean of 100 beside 120
                // turns black; a difference of exactly 15 still gives white.
                Paint(image.pixel(x, y), std::abs(m - mr) > 15 || std::abs(m - md) > 15 ? 0 : 255);
            }
        break;
    }
    case 4:
        ForEachPixel(region, image,
                     [](uint8_t* p) { Paint(p, Sum(p) / 3 > 110 ? 255 : 0); });
        break;
    case 5:
        ForEachPixel(region, image, [](uint8_t* p) {
            for (int channel = 0; channel < 3; ++channel)
                p[channel] = static_cast<uint8_t>(255 - p[channel]);
        });
        break;
    case 6:
        // Each pixel reads its lower right neighbour, so the last row and column are left out.
        Relief(image, 1, left, right - 1, top, bottom - 1);
        break;
    case 7:
        Relief(image, -1, left + 2, right, top + 2, bottom);
        break;
    case 8:
        ForEachPixel(region, image, [](uint8_t* p) {
            const int green = p[1];
            if (green <= 10) {
                Paint(p, green);
                return;
            }
            // Stays within a byte without clamping: green 255 gives 229 and 254. Green 100 gives
            // 90 for blue and 115 for green and red.
            const double x = green * 0.9;
            p[0] = static_cast<uint8_t>(static_cast<int>(x));
            p[1] = p[2] = static_cast<uint8_t>(static_cast<int>(x + 25.0));
        });
        break;
    case 9:
        ForEachPixel(region, image, [](uint8_t* p) {
            if (std::rand() % 20 == 9)
                Paint(p, 255);
        });
        break;
    case 10: {
        // The factor is measured from the top of the picture, not of the region. A region at top 0
        // with height 100 starts black; one at top 100 with height 100 starts at half brightness.
        const float end = static_cast<float>(region.top + region.height);
        for (int y = top; y <= bottom; ++y) {
            const float factor = static_cast<float>(y) / end;
            for (int x = left; x <= right; ++x)
                for (int channel = 0; channel < 3; ++channel) {
                    uint8_t& v = image.pixel(x, y)[channel];
                    const float product = static_cast<float>(v) * factor;
                    v = static_cast<uint8_t>(static_cast<int>(product));
                }
        }
        break;
    }
    case 11:
        for (int y = top; y <= bottom; ++y)
            for (int x = left; x <= right; ++x) {
                // One draw shifts both axes, so sources lie 0 to 14 pixels down the diagonal,
                // clamped to the image rather than the region. Those pixels have not been visited
                // yet, so old values are read without a copy.
                const int shift = std::rand() % 15;
                Copy(image.pixel(x, y), image.pixel(std::min(x + shift, image.width - 1),
                                                    std::min(y + shift, image.height - 1)));
            }
        break;
    case 12:
        // Covers the whole image, whatever the region.
        Mosaic(image);
        break;
    case 13:
        for (int y = top; y <= bottom; ++y)
            for (int x = left; x < left + region.width / 2; ++x)
                Exchange(image.pixel(x, y), image.pixel(image.width - 1 - x, y));
        break;
    case 14:
        for (int x = left; x <= right; ++x)
            for (int y = top; y < top + region.height / 2; ++y)
                Exchange(image.pixel(x, y), image.pixel(x, image.height - 1 - y));
        break;
    case 15:
        for (int y = top; y <= bottom; ++y)
            for (int x = left; x <= right; x += 12) {
                Paint(image.pixel(x, y), 255);
                // The second column of a line may fall just past the region, so it is checked
                // against the image width.
                if (x + 1 < image.width)
                    Paint(image.pixel(x + 1, y), 255);
            }
        break;
    case 16:
        for (int y = top; y <= bottom; y += 12)
            for (int x = left; x <= right; ++x) {
                Paint(image.pixel(x, y), 255);
                if (y + 1 < image.height)
                    Paint(image.pixel(x, y + 1), 255);
            }
        break;
    case 17: {
        BgrImage before = image;
        for (int y = top; y <= bottom - 1; ++y)
            for (int x = left; x <= right - 1; ++x) {
                const int d = 2 * Sum(before.pixel(x, y)) - Sum(before.pixel(x + 1, y)) -
                              Sum(before.pixel(x, y + 1));
                // Flat areas give 0. Large values saturate, while negative ones keep their low
                // eight bits: -10 becomes 246.
                Paint(image.pixel(x, y), d >= 255 ? 255 : (d & 0xff));
            }
        break;
    }
    default:
        break;
    }
}

BgrImage ProcessFrame(const Instance& instance, AVPicture* picture, int pixelFormat, int width,
                      int height, int64_t clockSeconds)
{
    // This format needs no conversion, so the engine works directly on the caller's planes.
    if (pixelFormat == AV_PIX_FMT_YUV420P)
        return RunEngine(instance, picture, width, height, clockSeconds);
    const auto format = static_cast<AVPixelFormat>(pixelFormat);
    // Aligned rows: libswscale's vector code crashes writing packed rows from
    // some formats (NV12).
    const int size = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, width, height, 64);
    uint8_t* buffer = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(size) + kSlack));
    AVPicture scratch = {};
    av_image_fill_arrays(scratch.data, scratch.linesize, buffer, AV_PIX_FMT_YUV420P, width,
                         height, 64);
    BgrImage image;
    SwsContext* toYuv = Scaler(width, height, format, AV_PIX_FMT_YUV420P);
    // Without a converter for the format, the picture stays untouched and the returned image is
    // empty.
    if (toYuv) {
        RoomyCopy host(*picture, format, width, height);
        sws_scale(toYuv, host.picture.data, host.picture.linesize, 0, height, scratch.data,
                  scratch.linesize);
        sws_freeContext(toYuv);
        // Even when the engine returns early, scratch is converted back below, so the picture
        // still goes through the YUV round trip.
        image = RunEngine(instance, &scratch, width, height, clockSeconds);
        SwsContext* fromYuv =
            Scaler(PackedRgbWidth(width, height, format), height, AV_PIX_FMT_YUV420P, format);
        if (fromYuv) {
            sws_scale(fromYuv, scratch.data, scratch.linesize, 0, height, host.picture.data,
                      host.picture.linesize);
            sws_freeContext(fromYuv);
            // The caller's picture changes only here; if the way back has no converter, it keeps
            // its bytes although an image may be returned.
            host.CopyBack(*picture);
        }
    }
    av_free(buffer);
    return image;
}

}  // namespace reference_model
