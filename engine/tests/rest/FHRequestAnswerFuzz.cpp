// Feeds arbitrary answers (raw header lines, a blank line, then the body) through a request's
// finishing work: it must never crash, and always end in exactly one UI block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fhapi/FHMainQueue.h"
#include "fhapi/FHRequest.h"
#include "platform/FHHTTPClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t split = input.find("\r\n\r\n");
  // Input without a blank line is all header and no body, so short inputs still exercise the
  // header parser.
  std::string_view head = split == std::string_view::npos ? input : input.substr(0, split);
  std::string_view body =
      split == std::string_view::npos ? std::string_view() : input.substr(split + 4);

  FHHTTPResponse response;
  response.url = "http://127.0.0.1/fuzz";
  response.statusCode = 200;
  size_t start = 0;
  // With <= an empty head, or one that ends in a line break, still hands the parser one last empty
  // line. The break below ends the loop there.
  while (start <= head.size()) {
    size_t end = head.find('\n', start);
    std::string_view line =
        head.substr(start, end == std::string_view::npos ? end : end - start + 1);
    FHHTTP::parseHeaderLine(line, response);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }

  FHURLRequest url;
  url.url = response.url;
  auto request = FHRequest::initWithRequest(url);
  request->setIsJSONResponse(true);
  int calls = 0;
  request->setSucceededUIBlock([&](const FHRequestPtr& r) {
    ++calls;
    // The body may hold any kind of JSON, so this also reads answers that are not an object.
    r->responseDictionary();
  });
  request->setFailedUIBlock([&](const FHRequestPtr& r) {
    ++calls;
    (void)r->error()->description();
  });
  request->exchangeDidEnd(response, std::string(body), std::nullopt);
  // The UI block waits for the run loop. The bound turns a request that never finishes into an
  // abort instead of a hang.
  for (int i = 0; i < 1000 && !request->isFinished(); ++i) FHRunLoop::runPending();
  // The fuzzer notices a broken rule only as a crash, hence abort().
  if (!request->isFinished() || calls != 1) std::abort();
  (void)request->description();
  (void)request->responseArray();
  return 0;
}
