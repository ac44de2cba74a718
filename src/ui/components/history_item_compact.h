#pragma once
// The small history card: a 50-character preview without quotation marks,
// "time • 12w", no buttons. Everything else (signals, theme, highlight,
// protected state) is the full card's.
#include "ui/components/history_item.h"

namespace tellwise {

class HistoryItemCompact : public HistoryItem {
    Q_OBJECT

public:
    static constexpr int PREVIEW_CHARACTERS = 50;

    explicit HistoryItemCompact(HistoryEntry entry, QWidget* parent = nullptr);
};

}  // namespace tellwise
