#include "platform/fmx/BitmapCodecs.h"

#include "platform/fmx/Bitmap.h"
#include "platform/fmx/BitmapDecoders.h"
#include "platform/rtl/Exceptions.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

namespace {

[[noreturn]] void Fail(const std::string& name, const std::string& reason)
{
  throw EBitmapLoadingFailed(name, reason);
}


// ---- PNG -----------------------------------------------------------------
// libpng's simplified API keeps its setjmp/longjmp inside libpng and reports
// failures in png_image::message, so no jump ever crosses our frames.

struct PngImageGuard
{
  png_image* image;
  ~PngImageGuard() { png_image_free(image); }
};

TBitmapStorePtr DecodePng(const uint8_t* data, size_t size, const std::string& name)
{
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  PngImageGuard guard{&image};
  if (!png_image_begin_read_from_memory(&image, data, size))
    Fail(name, std::string("PNG: ") + image.message);
  CheckDecodedImageSize(image.width, image.height, name);

  image.format = PNG_FORMAT_BGRA;
  // 16-bit files without colour-space chunks are ordinary sRGB images, not
  // linear light; read them as such so they do not come out brightened.
  image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
  TBitmapStorePtr store(TCanvas::InitializeBitmap(int(image.width), int(image.height), 1.0f,
                                                  TPixelFormat::BGRA));
  if (!png_image_finish_read(&image, nullptr, store->Pixels.get(), store->Pitch(), nullptr))
    Fail(name, std::string("PNG: ") + image.message);
  return store;
}

// ---- JPEG ----------------------------------------------------------------
// libjpeg reports fatal errors through error_exit, which must not return.
// It longjmps back into the C-style functions below; they hold nothing with a
// destructor, and all state they share with their callers lives in plain
// structs owned by the caller.

struct JpegErrorManager
{
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void JpegErrorExit(j_common_ptr cinfo)
{
  auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  longjmp(err->jump, 1);
}

void JpegEmitMessage(j_common_ptr cinfo, int level)
{
  if (level >= 0)
    return;  // trace output
  // Running out of data is a truncated file, not a picture with a grey tail.
  if (cinfo->err->msg_code == JWRN_JPEG_EOF)
    JpegErrorExit(cinfo);
  // Other warnings (recoverable corruption) are counted, not printed.
  cinfo->err->num_warnings++;
}

void InitJpegErrors(JpegErrorManager* err)
{
  jpeg_std_error(&err->pub);
  err->pub.error_exit = JpegErrorExit;
  err->pub.emit_message = JpegEmitMessage;
  err->message[0] = '\0';
}

struct JpegReader
{
  jpeg_decompress_struct cinfo;
  JpegErrorManager err;
  bool cmyk;
};

// Reads the header and picks the output colour space. Returns false with
// err.message set on failure.
bool JpegReadHeader(JpegReader* r, const unsigned char* data, unsigned long size)
{
  if (setjmp(r->err.jump))
    return false;
  jpeg_create_decompress(&r->cinfo);
  jpeg_mem_src(&r->cinfo, data, size);
  jpeg_read_header(&r->cinfo, TRUE);
  r->cmyk = r->cinfo.jpeg_color_space == JCS_CMYK || r->cinfo.jpeg_color_space == JCS_YCCK;
  // Grey and colour JPEGs convert to BGRA inside libjpeg-turbo; CMYK is
  // converted below.
  r->cinfo.out_color_space = r->cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  return true;
}

// Decodes every row into `out` (pitch bytes per row, 4 bytes per pixel).
bool JpegReadPixels(JpegReader* r, unsigned char* out, size_t pitch)
{
  if (setjmp(r->err.jump))
    return false;
  jpeg_decompress_struct* cinfo = &r->cinfo;
  jpeg_start_decompress(cinfo);
  // Adobe writes CMYK inverted (255 = no ink); plain CMYK stores ink amounts.
  const int inverted = cinfo->saw_Adobe_marker;
  while (cinfo->output_scanline < cinfo->output_height)
  {
    JSAMPROW row = out + size_t(cinfo->output_scanline) * pitch;
    jpeg_read_scanlines(cinfo, &row, 1);
    if (!r->cmyk)
      continue;
    for (JDIMENSION x = 0; x < cinfo->output_width; ++x)
    {
      unsigned char* p = row + size_t(x) * 4;
      unsigned c = p[0], m = p[1], y = p[2], k = p[3];
      if (!inverted)
      {
        c = 255 - c;
        m = 255 - m;
        y = 255 - y;
        k = 255 - k;
      }
      p[0] = (unsigned char)((y * k + 127) / 255);
      p[1] = (unsigned char)((m * k + 127) / 255);
      p[2] = (unsigned char)((c * k + 127) / 255);
      p[3] = 255;
    }
  }
  // Every row is in; trailing markers are not needed, so the decompressor is
  // released by jpeg_destroy_decompress instead of jpeg_finish_decompress.
  return true;
}

struct JpegReaderGuard
{
  JpegReader* reader;
  ~JpegReaderGuard() { jpeg_destroy_decompress(&reader->cinfo); }
};

TBitmapStorePtr DecodeJpeg(const uint8_t* data, size_t size, const std::string& name)
{
  JpegReader reader;
  std::memset(&reader, 0, sizeof reader);  // jpeg_destroy is then safe at any stage
  reader.cinfo.err = &reader.err.pub;
  InitJpegErrors(&reader.err);
  JpegReaderGuard guard{&reader};
  if (!JpegReadHeader(&reader, data, (unsigned long)size))
    Fail(name, std::string("JPEG: ") + reader.err.message);
  CheckDecodedImageSize(reader.cinfo.image_width, reader.cinfo.image_height, name);
  TBitmapStorePtr store(TCanvas::InitializeBitmap(int(reader.cinfo.image_width),
                                                  int(reader.cinfo.image_height), 1.0f,
                                                  TPixelFormat::BGRA));
  if (!JpegReadPixels(&reader, store->Pixels.get(), size_t(store->Pitch())))
    Fail(name, std::string("JPEG: ") + reader.err.message);
  if (reader.cinfo.output_width != JDIMENSION(store->Width) ||
      reader.cinfo.output_height != JDIMENSION(store->Height))
    Fail(name, "JPEG: unexpected output size");
  return store;
}

// Destination manager writing into a malloc'd buffer the caller frees, so a
// failed compression leaks nothing.
struct JpegWriter
{
  jpeg_compress_struct cinfo;
  JpegErrorManager err;
  jpeg_destination_mgr dest;
  unsigned char* buffer;
  size_t capacity;
  size_t length;
};

JpegWriter* WriterOf(j_compress_ptr cinfo)
{
  return static_cast<JpegWriter*>(cinfo->client_data);
}

void JpegInitDestination(j_compress_ptr cinfo)
{
  JpegWriter* w = WriterOf(cinfo);
  w->dest.next_output_byte = w->buffer;
  w->dest.free_in_buffer = w->capacity;
}

boolean JpegEmptyOutputBuffer(j_compress_ptr cinfo)
{
  JpegWriter* w = WriterOf(cinfo);
  const size_t grown = w->capacity * 2;
  auto* bigger = static_cast<unsigned char*>(std::realloc(w->buffer, grown));
  if (!bigger)
    ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
  w->buffer = bigger;
  w->dest.next_output_byte = bigger + w->capacity;
  w->dest.free_in_buffer = grown - w->capacity;
  w->capacity = grown;
  return TRUE;
}

void JpegTermDestination(j_compress_ptr cinfo)
{
  JpegWriter* w = WriterOf(cinfo);
  w->length = w->capacity - w->dest.free_in_buffer;
}

bool JpegWrite(JpegWriter* w, const unsigned char* pixels, int width, int height, size_t pitch,
               int quality)
{
  if (setjmp(w->err.jump))
    return false;
  jpeg_compress_struct* cinfo = &w->cinfo;
  jpeg_create_compress(cinfo);
  w->dest.init_destination = JpegInitDestination;
  w->dest.empty_output_buffer = JpegEmptyOutputBuffer;
  w->dest.term_destination = JpegTermDestination;
  cinfo->dest = &w->dest;
  cinfo->image_width = JDIMENSION(width);
  cinfo->image_height = JDIMENSION(height);
  cinfo->input_components = 4;
  cinfo->in_color_space = JCS_EXT_BGRA;  // alpha is dropped
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, quality, TRUE);
  jpeg_start_compress(cinfo, TRUE);
  while (cinfo->next_scanline < cinfo->image_height)
  {
    JSAMPROW row = const_cast<unsigned char*>(pixels + size_t(cinfo->next_scanline) * pitch);
    jpeg_write_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_compress(cinfo);
  return true;
}

struct JpegWriterGuard
{
  JpegWriter* writer;
  ~JpegWriterGuard()
  {
    jpeg_destroy_compress(&writer->cinfo);
    std::free(writer->buffer);
  }
};

void PutLE16(uint8_t* p, uint32_t v)
{
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

void PutLE32(uint8_t* p, uint32_t v)
{
  PutLE16(p, v);
  PutLE16(p + 2, v >> 16);
}

}  // namespace

void CheckDecodedImageSize(int64_t width, int64_t height, const std::string& name)
{
  if (width <= 0 || height <= 0)
    Fail(name, "invalid image size " + std::to_string(width) + " x " + std::to_string(height));
  if (!TCanvas::SizeWithinLimits(width, height))
    Fail(name, "image size " + std::to_string(width) + " x " + std::to_string(height) +
                   " exceeds the limit of " + std::to_string(TCanvas::MaxBitmapSize) + " x " +
                   std::to_string(TCanvas::MaxBitmapSize) + " pixels and 1 GiB");
}

TBitmapStorePtr DecodeImage(const uint8_t* data, size_t size, const std::string& name)
{
  static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (size >= 8 && std::memcmp(data, kPngSignature, 8) == 0)
    return DecodePng(data, size, name);
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
    return DecodeJpeg(data, size, name);
  if (size >= 2 && data[0] == 'B' && data[1] == 'M')
    return DecodeBmp(data, size, name);
  if (size >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0))
    return DecodeGif(data, size, name);
  if (size >= 4 && (std::memcmp(data, "II*\0", 4) == 0 || std::memcmp(data, "MM\0*", 4) == 0 ||
                    std::memcmp(data, "II+\0", 4) == 0 || std::memcmp(data, "MM\0+", 4) == 0))
    return DecodeTiff(data, size, name);
  Fail(name, size == 0 ? "no data" : "unknown image format");
}

TBytes EncodePng(const TBitmapStore& store)
{
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(store.Width);
  image.height = png_uint_32(store.Height);
  image.format = PNG_FORMAT_BGRA;
  PngImageGuard guard{&image};
  png_alloc_size_t size = 0;
  if (!png_image_write_get_memory_size(image, size, 0, store.Pixels.get(), store.Pitch(),
                                       nullptr))
    throw EWriteError(std::string("PNG encoding failed: ") + image.message);
  TBytes bytes(size);
  if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, store.Pixels.get(),
                                 store.Pitch(), nullptr))
    throw EWriteError(std::string("PNG encoding failed: ") + image.message);
  bytes.resize(size);
  return bytes;
}

TBytes EncodeJpeg(const TBitmapStore& store, int quality)
{
  JpegWriter writer;
  std::memset(&writer, 0, sizeof writer);
  writer.cinfo.err = &writer.err.pub;
  writer.cinfo.client_data = &writer;  // kept by jpeg_create_compress
  InitJpegErrors(&writer.err);
  JpegWriterGuard guard{&writer};
  writer.capacity = 64 * 1024;
  writer.buffer = static_cast<unsigned char*>(std::malloc(writer.capacity));
  if (!writer.buffer)
    throw std::bad_alloc();
  if (!JpegWrite(&writer, store.Pixels.get(), store.Width, store.Height, size_t(store.Pitch()),
                 quality))
    throw EWriteError(std::string("JPEG encoding failed: ") + writer.err.message);
  return TBytes(writer.buffer, writer.buffer + writer.length);
}

TBytes EncodeBmp(const TBitmapStore& store)
{
  constexpr uint32_t kHeaders = 14 + 40;
  const uint64_t pixelBytes = uint64_t(store.ByteSize());
  TBytes bytes(kHeaders + pixelBytes);
  uint8_t* h = bytes.data();
  h[0] = 'B';
  h[1] = 'M';
  PutLE32(h + 2, uint32_t(bytes.size()));
  PutLE32(h + 10, kHeaders);
  PutLE32(h + 14, 40);                         // BITMAPINFOHEADER
  PutLE32(h + 18, uint32_t(store.Width));
  PutLE32(h + 22, uint32_t(store.Height));     // positive: bottom-up rows
  PutLE16(h + 26, 1);                          // planes
  PutLE16(h + 28, 32);                         // bits per pixel
  PutLE32(h + 30, 0);                          // BI_RGB
  PutLE32(h + 34, uint32_t(pixelBytes));
  PutLE32(h + 38, 2835);                       // 72 dpi
  PutLE32(h + 42, 2835);
  const size_t pitch = size_t(store.Pitch());
  for (int y = 0; y < store.Height; ++y)
    std::memcpy(h + kHeaders + size_t(store.Height - 1 - y) * pitch,
                store.Pixels.get() + size_t(y) * pitch, pitch);
  return bytes;
}
