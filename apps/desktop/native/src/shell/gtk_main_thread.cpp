// Starting the toolkit, and posting through an idle source of the default main context.
#include "shell/gtk_main_thread.h"

#include <gtk/gtk.h>

namespace tarno::shell {

bool init_toolkit() {
  int argc = 0;
  return gtk_init_check(&argc, nullptr);
}

void GtkMainThread::post(std::function<void()> work) {
  if (closed_.load()) return;  // `work` and what it owns end here
  post_to_main_loop(std::move(work));
}

void post_to_main_loop(std::function<void()> work) {
  auto* boxed = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void GtkMainThread::close() {
  closed_.store(true);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

}  // namespace tarno::shell
