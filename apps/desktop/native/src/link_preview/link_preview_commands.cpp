/*
 * Registers the command that answers a URL with the packed preview bytes. Exceptions from
 * obtaining the guard or building the preview become an ordinary failure, and failures from either
 * stage are passed on unchanged.
 */
#include "link_preview/link_preview_commands.h"

#include <exception>

#include "bridge/handler.h"
#include "bridge/registry.h"
#include "link_preview/link_preview.h"

namespace tarno {

void register_link_preview_commands(bridge::CommandRegistry& registry,
                                    std::function<FetchGuard()> guard) {
  using namespace bridge;
  // The guard source is captured by copy, so the handler can run after this function has returned.
  registry.register_handler(
      "fetch_link_preview",
      with(Arg<std::string>{"url"}).run([guard](Services&, std::string url) -> Outcome<RawReply> {
        Outcome<LinkPreview> preview = fail("");
        try {
          preview = build_link_preview(url, guard());
        } catch (...) {
          return fail("Link preview task failed: " + describe_exception(std::current_exception()));
        }
        if (!preview) return preview.failure();
        auto json = link_preview_json(*preview);
        if (!json) return json.failure();
        return RawReply{link_preview_reply(*json, *preview)};
      }));
}

}  // namespace tarno
