#pragma once

#include <QIcon>

// Program and state icons (tray, status) and button icons. Empty until LoadIcons, which needs the
// application object; read-only on the GUI thread afterwards.
extern QIcon g_icon_cdx, g_icon_cdx_idle, g_icon_cdx_error, g_icon_cdx_paused, g_icon_cdx_recording;
extern QIcon g_icon_go_home, g_icon_go_previous, g_icon_go_next, g_icon_folder_open, g_icon_pause;
extern QIcon g_icon_record, g_icon_cancel, g_icon_save, g_icon_quit, g_icon_microphone;

// One icon from the compiled-in ":/icons/<size>/<name>.png" files; sizes that are missing are skipped.
QIcon LoadResourceIcon(const QString& name);

void LoadIcons();
