// Creates font managers in a fresh process (Qt's font database is per
// process) and prints what each preset resolves to, one line each:
//   preset <id>: <family>|<point size>|<weight>
// Log lines go to standard output as well.
#include <QGuiApplication>
#include <cstdio>
#include <memory>

#include "config/font_presets.h"
#include "core/logging_config.h"
#include "ui/theme/font_manager.h"

using namespace tellwise;

int main(int argc, char** argv) {
    log_system().add_sink(std::make_shared<StreamSink>(1, LogLevel::DEBUG));
    QGuiApplication app(argc, argv);
    FontManager first;
    FontManager second;  // the fonts are registered by the first one only
    for (const FontPreset& p : get_all_presets()) {
        const QFont f = get_font_manager().get_font_from_preset(p.id);
        std::printf("preset %s: %s|%d|%d\n", std::string(p.id).c_str(), f.family().toStdString().c_str(), f.pointSize(),
                    static_cast<int>(f.weight()));
    }
    std::fflush(stdout);
    return 0;
}
