// The desktop program's entry: the toolkit's standard GUI entry around WxSyncApp.
#include "dunmere/app/shell/LeakSuppressions.h"
#include "dunmere/app/shell/WxSyncApp.h"

wxIMPLEMENT_APP(Brisel::Sync::WxSyncApp);
