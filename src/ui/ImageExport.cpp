/*
 * Helpers for saving a window image: a title made fit for a file name, a name that overwrites no
 * existing file, the write itself with its format picked by extension, and the failure message.
 */
#include "ui/ImageExport.h"

#include <QImage>
#include <QString>
#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <string_view>

namespace zyn {

namespace {

struct TImageFormat {
  std::string_view Extension;
  const char* Format;
};

constexpr std::array<TImageFormat, 3> kImageFormats = {{
    {".jpg", "JPEG"},
    {".jpeg", "JPEG"},
    {".png", "PNG"},
}};
constexpr int kJpegQuality = 95;

bool IsFileNameUnsafe(unsigned char c) {
  return c == ':' || c == '/' || c == '\\' || c < 0x20 || c == 0x7F;
}

// The extension keeps its dot and is lowered, so "Shot.PNG" gives ".png"; a name without an
// extension matches no table entry and is written as BMP.
std::string LowerExtension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

}  // namespace

std::string FileNameSafeTitle(const std::string& title) {
  std::string out = title;
  std::replace_if(
      out.begin(), out.end(),
      [](char c) { return IsFileNameUnsafe(static_cast<unsigned char>(c)); }, '_');
  return out;
}

std::string FreeFileName(const std::string& path) {
  std::error_code ec;
  // With the error_code overloads, a failed check counts as no file instead of throwing.
  if (!std::filesystem::exists(path, ec)) return path;
  const std::filesystem::path p(path);
  const std::string stem = (p.parent_path() / p.stem()).string();
  const std::string ext = p.extension().string();
  // Counts up until a name is free: with "/d/plot.png" and "/d/plot_2.png" taken, the result is
  // "/d/plot_3.png".
  for (int n = 2;; ++n) {
    std::string candidate = stem + "_" + std::to_string(n) + ext;
    if (!std::filesystem::exists(candidate, ec)) return candidate;
  }
}

bool WriteImageFile(const QImage& image, const std::string& path) {
  const std::string ext = LowerExtension(path);
  const char* format = "BMP";
  for (const TImageFormat& f : kImageFormats) {
    if (ext == f.Extension) format = f.Format;
  }
  // The value -1 keeps Qt's default quality for PNG and BMP.
  const int quality = std::string_view(format) == "JPEG" ? kJpegQuality : -1;
  // A null image returns false before any file is written.
  return !image.isNull() && image.save(QString::fromStdString(path), format, quality);
}

std::string SaveImageFailedText(const std::string& path) {
  return "Saving image to \"" + path + "\" failed";
}

}  // namespace zyn
