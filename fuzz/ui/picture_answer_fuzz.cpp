// qevUI's reading of a picture server's answer, as any web host (or a proxy
// on the way) may send it.
//
// Properties: the answer read in two pieces, split anywhere, is decided as
// when read whole; a picture kept is no larger than the limit, begins with
// the bytes of an image type and is a run of the answer's own bytes; a
// refusal stays a refusal whatever follows.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ui/picture_downloads.h"

namespace {

using qev::PictureAnswer;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

PictureAnswer Read(std::string_view first, std::string_view second) {
  PictureAnswer answer;
  answer.Feed(first);
  answer.Feed(second);
  answer.Closed();
  return answer;
}

bool LooksLikeAnImage(const std::string& body) {
  return body.rfind("\xff\xd8\xff", 0) == 0 || body.rfind("\x89PNG\r\n\x1a\n", 0) == 0 ||
         body.rfind("GIF87a", 0) == 0 || body.rfind("GIF89a", 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte says where the answer splits; the rest is the answer.
  const std::string_view answer(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t cut = answer.empty() ? 0 : data[0] % (answer.size() + 1);

  const PictureAnswer whole = Read(answer, {});
  const PictureAnswer pieces = Read(answer.substr(0, cut), answer.substr(cut));
  Check(whole.state() == pieces.state());
  Check(whole.state() != PictureAnswer::State::kReading);
  if (whole.state() == PictureAnswer::State::kPicture) {
    Check(whole.body() == pieces.body());
    Check(whole.body().size() <= PictureAnswer::kMaxBytes);
    Check(LooksLikeAnImage(whole.body()));
    Check(answer.find(whole.body()) != std::string_view::npos);
  }

  PictureAnswer refused;
  refused.Feed("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  refused.Feed(answer);
  refused.Closed();
  Check(refused.state() == PictureAnswer::State::kRefused);
  return 0;
}
