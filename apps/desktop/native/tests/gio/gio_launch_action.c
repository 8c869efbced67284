/* Launches one action of a desktop entry the way a desktop's launcher does, through GIO:
 *   gio_launch_action <file.desktop> <action>
 * Exits 0 once the action's program has been started. */
#include <gio/gdesktopappinfo.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: gio_launch_action <file.desktop> <action>\n");
    return 2;
  }
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(argv[1]);
  if (info == NULL) {
    fprintf(stderr, "not a desktop entry: %s\n", argv[1]);
    return 1;
  }
  g_desktop_app_info_launch_action(info, argv[2], NULL);
  g_object_unref(info);
  return 0;
}
