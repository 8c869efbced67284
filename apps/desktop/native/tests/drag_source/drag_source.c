/* A window other applications' files are dragged from, for the system tests: a press on it starts
   a drag that offers the given addresses as text/uri-list with the copy action. It prints "ready"
   once shown, "accepted" once a drop target has taken the drag (a release then drops), and "end"
   when a drag ends.
   Usage: drag_source <title> <x> <y> <address>... */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

static gchar** addresses;

static void on_data_get(GtkWidget* widget, GdkDragContext* context, GtkSelectionData* data,
                        guint info, guint time, gpointer user) {
  (void)widget, (void)context, (void)info, (void)time, (void)user;
  gtk_selection_data_set_uris(data, addresses);
}

static void on_action(GdkDragContext* context, GdkDragAction action, gpointer user) {
  (void)context, (void)user;
  static gboolean told = FALSE;
  if (action == 0 || told) return;
  told = TRUE;
  printf("accepted\n");
  fflush(stdout);
}

static void on_begin(GtkWidget* widget, GdkDragContext* context, gpointer user) {
  (void)widget, (void)user;
  g_signal_connect(context, "action-changed", G_CALLBACK(on_action), NULL);
}

static void on_end(GtkWidget* widget, GdkDragContext* context, gpointer user) {
  (void)widget, (void)context, (void)user;
  printf("end\n");
  fflush(stdout);
}

static gboolean on_mapped(GtkWidget* widget, GdkEvent* event, gpointer user) {
  (void)widget, (void)event, (void)user;
  printf("ready\n");
  fflush(stdout);
  return FALSE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 5) {
    fprintf(stderr, "usage: drag_source <title> <x> <y> <address>...\n");
    return 2;
  }
  addresses = &argv[4];
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argv[1]);
  gtk_window_set_default_size(GTK_WINDOW(window), 160, 160);
  gtk_window_move(GTK_WINDOW(window), atoi(argv[2]), atoi(argv[3]));
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  gtk_drag_source_set(window, GDK_BUTTON1_MASK, NULL, 0, GDK_ACTION_COPY);
  gtk_drag_source_add_uri_targets(window);
  g_signal_connect(window, "drag-data-get", G_CALLBACK(on_data_get), NULL);
  g_signal_connect(window, "drag-begin", G_CALLBACK(on_begin), NULL);
  g_signal_connect(window, "drag-end", G_CALLBACK(on_end), NULL);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
