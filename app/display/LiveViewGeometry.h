#pragma once
// Where the live-view view draws its frame, grid, placard and start/stop
// control and what a click hits, in layout coordinates (origin at the bottom
// left, see ViewGeometry.h).
//
// Plain functions on values; no display needed.

#include <QLineF>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <array>

namespace glimmerbox {

// The frame scaled to fill the view as far as its aspect allows, centred: with
// s = min(W / w, H / h), ((W - s w) / 2, (H - s h) / 2, s w, s h), not rounded.
// The camera's frames are smaller than a panel on today's screens, so drawn at
// their natural size they left most of it empty.
QRectF liveViewFrameRect(const QSizeF& view, const QSizeF& frame);

// The grid over a frame: three vertical lines at floor(x + k w) + 0.5 and three
// horizontal lines at floor(y + k h) + 0.5 for k = 1/4, 1/2, 3/4, each across
// the whole frame. Verticals first.
std::array<QLineF, 6> liveViewGridLines(const QRectF& frame);

// The start/stop control: 20 x 20 in the top-right corner.
QRectF startStopRect(const QSizeF& view);

// The "Lv" text of size `text` centred in the view, and the rounded frame
// around it (the text rectangle widened by 50 on both sides).
QRectF placardTextRect(const QSizeF& view, const QSizeF& text);
QRectF placardFrameRect(const QRectF& textRect);
// The words beneath the placard (why live view is not running): the band between the
// placard's frame and the bottom of the view, 20 in from either side and 12 from the frame
// and 10 from the bottom. Empty when the view leaves no room below the frame.
QRectF placardMessageRect(const QSizeF& view, const QRectF& frameRect);

enum class LiveViewHit { None, Badge, StartStop };

// What a click at the layout point hits: the badge first (it wins where the
// two overlap), then the start/stop control, which counts only while the
// camera can deliver live view.
LiveViewHit liveViewHit(const QSizeF& view, const QPointF& point, bool canLiveView);

} // namespace glimmerbox
