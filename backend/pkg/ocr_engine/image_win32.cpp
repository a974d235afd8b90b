/*
 * Reads PNG and JPEG files into RGBA bytes and encodes RGBA images as PNG through the Windows
 * Imaging Component. ReadFile parses the header itself and checks the size before COM is started
 * and a decoder sees the file; the pixels are then converted to RGBA and blended onto white.
 * EncodePng writes to a stream in memory and copies its bytes out. Both declare the Apartment
 * before the Com holders, so the interfaces are released before COM is closed for the thread.
 */
#include <wincodec.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "backend/common/wide_win32.h"
#include "backend/pkg/ocr_engine/image.h"

namespace vesk::ocr::engine {
namespace {

// Holds one COM interface and releases it at the end of the scope. Copying is deleted because two
// holders would release the same reference twice.
template <typename T>
struct Com {
  T* p = nullptr;
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (p) p->Release();
  }
  // For calls that hand back an interface through a pointer. Nothing held is released first, so a
  // holder is to be filled only once.
  T** operator&() { return &p; }
  T* operator->() const { return p; }
};

// COM for this thread, for the call's length (the caller may have it already).
class Apartment {
 public:
  Apartment() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~Apartment() {
    // S_FALSE, when the thread already had COM in this mode, counts as success and needs its own
    // CoUninitialize. RPC_E_CHANGED_MODE is a failure that added no reference, so nothing is
    // undone.
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;

 private:
  HRESULT hr_;
};

bool Factory(IWICImagingFactory** out) {
  return SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IWICImagingFactory, reinterpret_cast<void**>(out)));
}

bool Fail(std::string* err, std::string message) {
  *err = std::move(message);
  return false;
}

struct FileClose {
  void operator()(FILE* f) const { std::fclose(f); }
};

// kPng and kJpeg only say that the signature matched; a broken header shows in the size staying 0
// × 0.
enum class Kind { kOther, kPng, kJpeg };

// The format from the signature and the picture's size from the header, read by us:
// the check must not depend on how much a decoder reads first. 0 × 0 when the
// header is cut short or broken.
Kind Header(FILE* f, std::uint32_t* w, std::uint32_t* h) {
  unsigned char b[24] = {};
  const std::size_t n = std::fread(b, 1, sizeof b, f);
  auto be16 = [](const unsigned char* p) { return static_cast<std::uint32_t>(p[0] << 8 | p[1]); };
  // The bytes 00 00 01 2C give 0 << 16 | 0x012C, which is 300.
  auto be32 = [&](const unsigned char* p) { return be16(p) << 16 | be16(p + 2); };
  if (n >= 8 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0) {
    // IHDR comes first in a PNG: 8 bytes of signature, 4 of length, the type at 12, the width at
    // 16 and the height at 20, 24 bytes in all.
    if (n == sizeof b && std::memcmp(b + 12, "IHDR", 4) == 0) {
      *w = be32(b + 16);
      *h = be32(b + 20);
    }
    return Kind::kPng;
  }
  if (n < 3 || b[0] != 0xFF || b[1] != 0xD8 || b[2] != 0xFF) return Kind::kOther;
  // Segments up to the frame header (SOFn), skipped by their lengths.
  std::fseek(f, 2, SEEK_SET);
  for (;;) {
    int c = std::fgetc(f);
    if (c != 0xFF) return Kind::kJpeg;
    while (c == 0xFF) c = std::fgetc(f);
    // The file's end, the end of the image (D9) or the start of the scan (DA) came before a frame
    // header, so no size is set.
    if (c == EOF || c == 0xD9 || c == 0xDA) return Kind::kJpeg;
    // These markers stand alone, without a length, so the next marker follows at once.
    if ((c >= 0xD0 && c <= 0xD7) || c == 0x01) continue;
    unsigned char len[2];
    // The length counts its own two bytes; a value below 2 would make the skip below go backwards.
    if (std::fread(len, 1, 2, f) != 2 || be16(len) < 2) return Kind::kJpeg;
    // C4, C8 and CC lie within the range but are not frame headers: two define coding tables and
    // one is reserved.
    const bool frame = c >= 0xC0 && c <= 0xCF && c != 0xC4 && c != 0xC8 && c != 0xCC;
    if (frame) {
      // One byte of sample precision, then the height before the width.
      unsigned char sof[5];
      if (std::fread(sof, 1, 5, f) == 5) {
        *h = be16(sof + 1);
        *w = be16(sof + 3);
      }
      return Kind::kJpeg;
    }
    // The two length bytes are already read: a length of 16 skips 14 more.
    if (std::fseek(f, be16(len) - 2, SEEK_CUR) != 0) return Kind::kJpeg;
  }
}

}  // namespace

bool ReadFile(const std::string& path, Image* out, std::string* err) {
  const std::wstring wide = win32::Wide(path);
  const DWORD attrs = GetFileAttributesW(wide.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY))
    return Fail(err, "无法读取图片文件：" + path);
  std::uint32_t hw = 0, hh = 0;
  {
    // The inner scope closes the file before the decoder opens it by name.
    std::unique_ptr<FILE, FileClose> f(_wfopen(wide.c_str(), L"rb"));
    if (!f) return Fail(err, "无法读取图片文件：" + path);
    if (Header(f.get(), &hw, &hh) == Kind::kOther)
      return Fail(err, "不支持的图片格式（只能识别 PNG 或 JPEG）：" + path);
  }
  // Nothing is decoded before the size is known to be acceptable.
  if (hw == 0 || hh == 0) return Fail(err, "无法读取图片文件：" + path);
  if (static_cast<std::int64_t>(hw) * hh > kMaxImagePixels) return Fail(err, TooManyPixels(hw, hh));
  Apartment apartment;
  Com<IWICImagingFactory> factory;
  if (!Factory(&factory)) return Fail(err, "无法读取图片文件：" + path);
  Com<IWICBitmapDecoder> decoder;
  Com<IWICBitmapFrameDecode> frame;
  UINT w = 0, h = 0;
  // The decoder must agree with the header, or the size limit checked above would not hold for
  // what is decoded.
  if (FAILED(factory->CreateDecoderFromFilename(wide.c_str(), nullptr, GENERIC_READ,
                                                WICDecodeMetadataCacheOnDemand, &decoder)) ||
      FAILED(decoder->GetFrame(0, &frame)) || FAILED(frame->GetSize(&w, &h)) || w != hw || h != hh)
    return Fail(err, "无法读取图片文件：" + path);
  // Transparent parts read as on a white page: straight alpha, composed below.
  Com<IWICFormatConverter> converter;
  if (FAILED(factory->CreateFormatConverter(&converter)) ||
      FAILED(converter->Initialize(frame.p, GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone,
                                   nullptr, 0.0, WICBitmapPaletteTypeCustom)))
    return Fail(err, "无法读取图片文件：" + path);
  Image& image = *out;
  image.width = static_cast<int>(w);
  image.height = static_cast<int>(h);
  image.rgba.resize(static_cast<std::size_t>(w) * h * 4);
  // The stride is w * 4, so the rows lie next to each other without padding.
  if (FAILED(converter->CopyPixels(nullptr, w * 4, static_cast<UINT>(image.rgba.size()),
                                   image.rgba.data())))
    return Fail(err, "无法读取图片文件：" + path);
  // Each colour is mixed with white by its alpha: black at alpha 128 becomes (0 + 255 * 127) / 255
  // = 127, alpha 0 gives 255, and alpha 255 keeps the colour.
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    const unsigned a = image.rgba[i + 3];
    for (int c = 0; c < 3; ++c)
      image.rgba[i + c] =
          static_cast<std::uint8_t>((image.rgba[i + c] * a + 255 * (255 - a)) / 255);
    image.rgba[i + 3] = 255;
  }
  return true;
}

bool EncodePng(const Image& image, std::string* png) {
  Apartment apartment;
  Com<IWICImagingFactory> factory;
  Com<IStream> stream;
  Com<IWICBitmapEncoder> encoder;
  Com<IWICBitmapFrameEncode> frame;
  // The calls build on each other in this order, and the first failure stops the chain. TRUE lets
  // the stream free its memory when it is released.
  if (!Factory(&factory) || FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) ||
      FAILED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder)) ||
      FAILED(encoder->Initialize(stream.p, WICBitmapEncoderNoCache)) ||
      FAILED(encoder->CreateNewFrame(&frame, nullptr)) || FAILED(frame->Initialize(nullptr)))
    return false;
  const UINT w = static_cast<UINT>(image.width), h = static_cast<UINT>(image.height);
  WICPixelFormatGUID format = GUID_WICPixelFormat32bppRGBA;
  // SetPixelFormat writes the format the encoder will really take back into the variable, which is
  // why it is compared below.
  if (FAILED(frame->SetSize(w, h)) || FAILED(frame->SetPixelFormat(&format))) return false;
  // An encoder may only take its own order; the pixels are given in the one it chose.
  std::string pixels(reinterpret_cast<const char*>(image.rgba.data()), image.rgba.size());
  if (format == GUID_WICPixelFormat32bppBGRA) {
    // Red and blue change places: 1 2 3 4 becomes 3 2 1 4. The swap works on the copy, as the
    // image is const.
    for (std::size_t i = 0; i < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
  } else if (format != GUID_WICPixelFormat32bppRGBA) {
    return false;
  }
  // The frame is committed before the encoder; the PNG is complete only after both.
  if (FAILED(frame->WritePixels(h, w * 4, static_cast<UINT>(pixels.size()),
                                reinterpret_cast<BYTE*>(pixels.data()))) ||
      FAILED(frame->Commit()) || FAILED(encoder->Commit()))
    return false;
  HGLOBAL memory = nullptr;
  // The handle still belongs to the stream, so it is not freed here.
  if (FAILED(GetHGlobalFromStream(stream.p, &memory))) return false;
  STATSTG stat{};
  // The length comes from the stream, because the memory block may be larger than what was
  // written.
  if (FAILED(stream->Stat(&stat, STATFLAG_NONAME))) return false;
  const void* bytes = GlobalLock(memory);
  if (bytes == nullptr) return false;
  png->assign(static_cast<const char*>(bytes), static_cast<std::size_t>(stat.cbSize.QuadPart));
  GlobalUnlock(memory);
  return true;
}

}  // namespace vesk::ocr::engine
