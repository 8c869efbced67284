/* A window other applications drop files on, for the system tests: it takes text/uri-list with the
   copy action; it prints "ready" once shown, "over" when a drag first moves over it, and
   "drop <address>" for each address dropped on it.
   Usage: drop_target <title> <x> <y> */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

static void on_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                        GtkSelectionData* data, guint info, guint time, gpointer user) {
  (void)widget, (void)x, (void)y, (void)info, (void)user;
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** uri = uris; uri && *uri; ++uri) printf("drop %s\n", *uri);
  fflush(stdout);
  const gboolean received = uris != NULL;
  g_strfreev(uris);
  gtk_drag_finish(context, received, FALSE, time);
}

static gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                          gpointer user) {
  (void)widget, (void)x, (void)y, (void)time, (void)user;
  /* Once per drag that comes over the window. */
  if (!g_object_get_data(G_OBJECT(context), "told")) {
    g_object_set_data(G_OBJECT(context), "told", GINT_TO_POINTER(1));
    printf("over\n");
    fflush(stdout);
  }
  return FALSE; /* the default handling answers the drag */
}

static gboolean on_mapped(GtkWidget* widget, GdkEvent* event, gpointer user) {
  (void)widget, (void)event, (void)user;
  printf("ready\n");
  fflush(stdout);
  return FALSE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 4) {
    fprintf(stderr, "usage: drop_target <title> <x> <y>\n");
    return 2;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argv[1]);
  gtk_window_set_default_size(GTK_WINDOW(window), 240, 240);
  gtk_window_move(GTK_WINDOW(window), atoi(argv[2]), atoi(argv[3]));
  /* Above the window a drag starts from, which a press raises. */
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  gtk_drag_dest_set(window, GTK_DEST_DEFAULT_ALL, NULL, 0, GDK_ACTION_COPY);
  gtk_drag_dest_add_uri_targets(window);
  g_signal_connect(window, "drag-data-received", G_CALLBACK(on_received), NULL);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), NULL);
  g_signal_connect(window, "drag-motion", G_CALLBACK(on_motion), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
