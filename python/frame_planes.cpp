// SPDX-License-Identifier: LGPL-2.1-or-later
#include "frame_planes.h"

#include <climits>
#include <cstddef>
#include <string>

#include <pybind11/numpy.h>

#include "settings_arguments.h"

extern "C" {
#include <libavutil/common.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace {

// Turns a Python frame into the plane pointers, line sizes and pixel format that the library works
// on, without copying a pixel: the pointers lead into the caller's own memory. ReadFramePlanes
// tells the two kinds of frame apart. It hands an array to ReadArray, which takes the format from
// the argument or the shape, and a PyAV frame to ReadVideoFrame, which measures each plane against
// the result of PlaneExtents. Both throw at the first mismatch and set pixelFormat as their last
// step. The interpreter lock must be held, since Python objects are read.
std::string SizeText(int width, int height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

// Writes the shape as Python prints a tuple, so a message can be compared with array.shape: (720,
// 1280, 3) for three axes, and (5,) with its lone comma for one.
std::string ShapeText(const py::array& array)
{
    std::string text = "(";
    for (py::ssize_t i = 0; i < array.ndim(); ++i)
        text += (i ? ", " : "") + std::to_string(array.shape(i));
    return text + (array.ndim() == 1 ? ",)" : ")");
}

// The lookup knows libavutil's aliases too, so two spellings of one format give the same code;
// ReadVideoFrame relies on that by comparing codes, not text.
AVPixelFormat FormatNamed(py::handle format)
{
    if (!py::isinstance<py::str>(format))
        throw py::type_error("format must be a pixel format name such as 'bgr24', not " +
                             TypeName(format));
    const std::string name = py::str(format);
    const AVPixelFormat code = av_get_pix_fmt(name.c_str());
    if (code == AV_PIX_FMT_NONE)
        throw py::value_error("format: '" + name + "' is no libavutil pixel format");
    return code;
}

// The rows of each plane of a width x height frame and the bytes of its
// shortest line; the number of planes.
int PlaneExtents(AVPixelFormat format, int width, int height, int rows[4], int lineBytes[4])
{
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    // Fails for hardware formats, whose frames have no lines in ordinary memory. It has to run
    // before the palette step below, which overwrites one entry of lineBytes.
    if (av_image_fill_linesizes(lineBytes, format, width) < 0)
        throw py::value_error(std::string("format: ") + descriptor->name + " has no planes");
    const int planes = av_pix_fmt_count_planes(format);
    // Chroma heights round up: a yuv420p frame 5 rows high has AV_CEIL_RSHIFT(5, 1) = 3 chroma
    // rows. An alpha plane, number 3, keeps the full height.
    for (int plane = 0; plane < planes; ++plane)
        rows[plane] =
            plane == 1 || plane == 2 ? AV_CEIL_RSHIFT(height, descriptor->log2_chroma_h) : height;
    if (!(descriptor->flags & AV_PIX_FMT_FLAG_PAL))
        return planes;
    // A palette format's second plane is its 256 colours of four bytes.
    rows[planes] = 1;
    // With a single row, ReadVideoFrame asks the palette for 0 * lineSize + 1024 bytes, whatever
    // line size the plane reports.
    lineBytes[planes] = 256 * 4;
    return planes + 1;
}

// How a numpy array holds a format: one packed plane of `channels` bytes a
// pixel, or YUV 4:2:0 as (height * 3 // 2, width) with its chroma planar or
// interleaved.
enum class ArrayLayout { kPacked, kPlanar420, kInterleaved420 };

// Writes *channels for kPacked alone, so the caller gives it a value beforehand. The count is the
// step between pixels, not the number of components: rgb0 has three components but a step of 4, so
// its arrays need four channels.
ArrayLayout LayoutOf(AVPixelFormat format, int* channels)
{
    switch (format) {
        case AV_PIX_FMT_YUV420P:
        case AV_PIX_FMT_YUVJ420P:
            return ArrayLayout::kPlanar420;
        case AV_PIX_FMT_NV12:
        case AV_PIX_FMT_NV21:
            return ArrayLayout::kInterleaved420;
        default:
            break;
    }
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    // One plane is not enough: pal8 holds indices into a separate palette, and monowhite puts
    // eight pixels into a byte, so neither is an array of byte channels.
    bool bytes = av_pix_fmt_count_planes(format) == 1 &&
                 !(descriptor->flags &
                   (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL));
    // Each component must fill a whole byte. rgb565 passes the plane test but has fields of 5 and
    // 6 bits, so it is refused here.
    for (int i = 0; i < descriptor->nb_components; ++i)
        bytes = bytes && descriptor->comp[i].depth == 8 && descriptor->comp[i].shift == 0;
    if (!bytes)
        throw py::value_error(std::string("format: ") + descriptor->name +
                              " frames have no numpy layout here; pass an av.VideoFrame");
    *channels = descriptor->comp[0].step;
    return ArrayLayout::kPacked;
}

int RowStride(const py::array& array, py::ssize_t least)
{
    const py::ssize_t stride = array.strides(0);
    // A flipped array such as a[::-1] has a negative stride and a broadcast one a stride of 0;
    // both fall below `least`. The upper bound keeps the cast to int, the type of a line size,
    // from cutting the value.
    if (stride < least || stride > INT_MAX)
        throw py::value_error("frame: a row stride of " + std::to_string(stride) +
                              " bytes; rows must follow one another, at least " +
                              std::to_string(least) + " bytes apart");
    return static_cast<int>(stride);
}

void ReadArray(const py::array& array, py::handle format, int width, int height,
               FramePlanes* planes)
{
    // int8 and bool items are one byte long as well, so the size alone would let them through;
    // their kinds are 'i' and 'b'.
    if (array.dtype().kind() != 'u' || array.itemsize() != 1)
        throw py::type_error("frame: dtype " + std::string(py::str(array.dtype())) +
                             "; frames are uint8 arrays");
    // The pixels are changed in place, and the const_cast below drops the const that data() gives
    // them, so this test must come first.
    if (!array.writeable())
        throw py::value_error("frame: the array is read-only");
    AVPixelFormat code;
    // An unnamed 2-D array is taken for yuv420p, so a gray picture of (height, width) must come
    // with format='gray'. Four channels could be rgba, bgra or others, so they need a name too.
    if (!format.is_none())
        code = FormatNamed(format);
    else if (array.ndim() == 2)
        code = AV_PIX_FMT_YUV420P;
    else if (array.ndim() == 3 && array.shape(2) == 3)
        code = AV_PIX_FMT_BGR24;
    else
        throw py::value_error("format: name the pixel format of a frame of shape " +
                              ShapeText(array) + ", e.g. format='rgba'");
    const char* name = av_get_pix_fmt_name(code);
    int channels = 0;
    const ArrayLayout layout = LayoutOf(code, &channels);
    auto* base = static_cast<uint8_t*>(const_cast<void*>(array.data()));
    FramefxPicture& picture = planes->picture;
    if (layout == ArrayLayout::kPacked) {
        // One-channel formats may leave out the last axis: a gray frame fits as (height, width) or
        // as (height, width, 1).
        const bool shaped =
            array.ndim() == 3
                ? array.shape(0) == height && array.shape(1) == width && array.shape(2) == channels
                : array.ndim() == 2 && channels == 1 && array.shape(0) == height &&
                      array.shape(1) == width;
        if (!shaped)
            throw py::value_error("frame: a " + SizeText(width, height) + " " + name +
                                  " frame has shape (" + std::to_string(height) + ", " +
                                  std::to_string(width) + ", " + std::to_string(channels) +
                                  "), not " + ShapeText(array));
        // The planes know rows and pixels one after another only.
        if ((array.ndim() == 3 && channels > 1 && array.strides(2) != 1) ||
            (width > 1 && array.strides(1) != channels))
            throw py::value_error("frame: pixels " + std::to_string(array.strides(1)) +
                                  " bytes apart, not " + std::to_string(channels) +
                                  "; a plane holds its pixels side by side");
        picture.data[0] = base;
        // A single row has no next row, and numpy may report any stride for an axis of length 1,
        // so the line size is worked out from the width instead of being checked.
        picture.linesize[0] = height > 1
                                  ? RowStride(array, static_cast<py::ssize_t>(width) * channels)
                                  : width * channels;
    } else {
        if (width % 2 != 0 || height % 2 != 0)
            throw py::value_error(std::string("frame: ") + name +
                                  " arrays are of even sizes, not " + SizeText(width, height) +
                                  "; pass an av.VideoFrame or a packed format");
        // Luma takes `height` rows and the two quarter-size chroma planes together half as many:
        // 640x480 needs 480 + 240 = 720 rows. An odd height would leave half a row, hence the test
        // above.
        const py::ssize_t rows = static_cast<py::ssize_t>(height) * 3 / 2;
        if (array.ndim() != 2 || array.shape(0) != rows || array.shape(1) != width)
            throw py::value_error("frame: a " + SizeText(width, height) + " " + name +
                                  " frame has shape (" + std::to_string(rows) + ", " +
                                  std::to_string(width) + "), not " + ShapeText(array));
        if (array.strides(1) != 1)
            throw py::value_error("frame: samples " + std::to_string(array.strides(1)) +
                                  " bytes apart; a plane holds its samples side by side");
        if (layout == ArrayLayout::kInterleaved420) {
            // An interleaved chroma row holds width / 2 pairs, so it is as long as a luma row. One
            // stride therefore serves both planes, and rows may have gaps between them.
            const int stride = RowStride(array, width);
            picture.data[0] = base;
            // Widened before the multiplication, because stride * height can exceed an int.
            picture.data[1] = base + static_cast<ptrdiff_t>(stride) * height;
            picture.linesize[0] = picture.linesize[1] = stride;
        } else {
            // Each array row holds two chroma rows, which one line size can
            // express only when the rows are packed.
            if (array.strides(0) != width)
                throw py::value_error(std::string("frame: ") + name +
                                      " arrays need rows packed one after another (row stride " +
                                      std::to_string(width) + ", not " +
                                      std::to_string(array.strides(0)) + ")");
            // For 640x480, luma ends at 307200, the first chroma plane at 307200 + 76800 = 384000
            // and the second at 460800, which is 640 * 720, the size of the array.
            const ptrdiff_t lumaBytes = static_cast<ptrdiff_t>(width) * height;
            picture.data[0] = base;
            picture.data[1] = base + lumaBytes;
            picture.data[2] = base + lumaBytes + lumaBytes / 4;
            picture.linesize[0] = width;
            picture.linesize[1] = picture.linesize[2] = width / 2;
        }
    }
    planes->pixelFormat = code;
}

void ReadVideoFrame(py::handle frame, py::handle format, int width, int height, FramePlanes* planes)
{
    const std::string name = py::str(frame.attr("format").attr("name"));
    const AVPixelFormat code = av_get_pix_fmt(name.c_str());
    if (code == AV_PIX_FMT_NONE)
        throw py::value_error("frame: '" + name + "' is no libavutil pixel format");
    // A format may be given for a PyAV frame, but it can only confirm the frame's own; nothing is
    // converted.
    if (!format.is_none() && FormatNamed(format) != code)
        throw py::value_error("format: the frame is " + name +
                              "; a PyAV frame carries its own format");
    // Compared before the planes are opened, because PlaneExtents below is given the expected size
    // and its numbers hold for this frame only if the two agree.
    const int frameWidth = frame.attr("width").cast<int>();
    const int frameHeight = frame.attr("height").cast<int>();
    if (frameWidth != width || frameHeight != height)
        throw py::value_error("frame: " + SizeText(frameWidth, frameHeight) +
                              ", the effect's size is " + SizeText(width, height));
    int rows[4];
    int lineBytes[4];
    const int count = PlaneExtents(code, width, height, rows, lineBytes);
    const py::sequence framePlanes = frame.attr("planes");
    if (static_cast<int>(framePlanes.size()) != count)
        throw py::value_error("frame: " + std::to_string(framePlanes.size()) + " planes, " + name +
                              " has " + std::to_string(count));
    for (int plane = 0; plane < count; ++plane) {
        const py::handle source = framePlanes[plane];
        const int lineSize = source.attr("line_size").cast<int>();
        // Asks for a writable view. The view is kept in openPlanes, so it stays open after this
        // function returns and is released with *planes, also when a later plane throws.
        try {
            planes->openPlanes[plane] = py::reinterpret_borrow<py::buffer>(source).request(true);
        } catch (py::error_already_set&) {
            throw py::value_error("frame: plane " + std::to_string(plane) + " is read-only");
        }
        const py::buffer_info& buffer = planes->openPlanes[plane];
        // The last line needs no padding after it: 480 lines of 638 bytes with a line size of 640
        // need 640 * 479 + 638 = 307198 bytes.
        const py::ssize_t needed =
            static_cast<py::ssize_t>(lineSize) * (rows[plane] - 1) + lineBytes[plane];
        // For planes of several rows this also refuses negative line sizes, which would make
        // `needed` too small to mean anything. With one row the line size does not matter.
        if ((rows[plane] > 1 && lineSize < lineBytes[plane]) ||
            buffer.size * buffer.itemsize < needed)
            throw py::value_error("frame: plane " + std::to_string(plane) + " holds " +
                                  std::to_string(buffer.size * buffer.itemsize) +
                                  " bytes with lines of " + std::to_string(lineSize) + ", " +
                                  std::to_string(needed) + " needed");
        planes->picture.data[plane] = static_cast<uint8_t*>(buffer.ptr);
        planes->picture.linesize[plane] = lineSize;
    }
    planes->pixelFormat = code;
}

}  // namespace

void ReadFramePlanes(py::handle frame, py::handle format, int width, int height,
                     FramePlanes* planes)
{
    if (py::isinstance<py::array>(frame)) {
        const auto array = py::reinterpret_borrow<py::array>(frame);
        ReadArray(array, format, width, height, planes);
        return;
    }
    // PyAV is imported only for its frames; a script of numpy arrays runs
    // without it.
    py::object videoFrame;
    // The attribute test keeps av from being imported for objects that cannot be its frames. A
    // failed import is dropped and leaves videoFrame empty.
    if (py::hasattr(frame, "planes")) {
        try {
            videoFrame = py::module_::import("av").attr("VideoFrame");
        } catch (py::error_already_set&) {
        }
    }
    // The empty case is tested first, since isinstance needs a type to compare with. A missing av
    // and a wrong type end in the same TypeError.
    if (!videoFrame || !py::isinstance(frame, videoFrame))
        throw py::type_error("frame must be a numpy.ndarray or an av.VideoFrame, not " +
                             TypeName(frame));
    ReadVideoFrame(frame, format, width, height, planes);
}
