/*
 * Builds the compact card: PREVIEW_CHARACTERS here is this class's 50, not 200.
 */
#include "ui/components/history_item_compact.h"

namespace tellwise {

HistoryItemCompact::HistoryItemCompact(HistoryEntry entry, QWidget* parent)
    : HistoryItem(std::move(entry), Variant{PREVIEW_CHARACTERS, false, true}, parent) {}

}  // namespace tellwise
