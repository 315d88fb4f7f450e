#pragma once

#include <string>

class QImage;

namespace zyn {

// A window title made fit for a file name: ":", "/", "\" and control characters become "_"
// (a "/" would write into another folder).
std::string FileNameSafeTitle(const std::string& title);

// `path` itself when no file has that name, else the first free one of "name_2.ext",
// "name_3.ext", ….
std::string FreeFileName(const std::string& path);

// Writes `image` as JPEG for ".jpg"/".jpeg", PNG for ".png" and BMP for any other extension,
// in any letter case. False when the file could not be written.
bool WriteImageFile(const QImage& image, const std::string& path);

// "Saving image to " + '"' + path + '"' + " failed", the text of the "Save Messages" box.
std::string SaveImageFailedText(const std::string& path);

}  // namespace zyn
