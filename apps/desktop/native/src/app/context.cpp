// The windows as configured: all created hidden at start; the core shows them.
#include "app/context.h"

namespace tarno {

AppContext create_generated_context() {
  AppContext context;
  shell::WindowConfig main;
  main.label = "main";
  main.page = "main.html";
  main.title = "Tarno";
  main.width = 1060;
  main.height = 680;
  main.min_width = 420;
  main.min_height = 520;
  context.windows.push_back(main);

  shell::WindowConfig strip;
  strip.label = "strip";
  strip.page = "strip.html";
  strip.title = "Tarno Paste Strip";
  strip.width = 1440;
  strip.height = 376;
  strip.decorated = false;
  strip.resizable = false;
  strip.transparent = true;
  strip.always_on_top = true;
  strip.skip_taskbar = true;
  strip.centred = true;
  context.windows.push_back(strip);

  shell::WindowConfig toast;
  toast.label = "toast";
  toast.page = "toast.html";
  toast.title = "Tarno";
  toast.width = 720;
  toast.height = 76;
  toast.decorated = false;
  toast.transparent = true;
  toast.always_on_top = true;
  toast.skip_taskbar = true;
  toast.takes_focus = false;
  context.windows.push_back(toast);
  return context;
}

}  // namespace tarno
