#pragma once

#include <QList>
#include <QPoint>
#include <QRect>

// Two coordinate systems meet in area selection. The recorded area is kept in physical pixels of the
// desktop, the pixels that screen capture reads. Qt places windows in logical pixels. For every screen
// the two systems share the screen's top-left corner; only sizes scale, by the screen's device pixel
// ratio. All rectangles are inclusive QRects.

// Each screen of QGuiApplication::screens(), in that order, in physical pixels: the logical top-left
// corner and the logical size times the device pixel ratio (rounded to the nearest pixel).
QList<QRect> GetScreenGeometries();

// Converts a physical rectangle to logical coordinates with the first screen whose physical rectangle
// holds the rectangle's centre (the whole rectangle with that one screen, even when it spans several).
// A rectangle whose centre is on no screen is returned unchanged.
QRect MapToLogicalCoordinates(const QRect& rect);

// Converts a logical point to physical pixels with the first screen whose logical geometry holds it,
// unchanged when none does. Used where the position of the mouse comes from Qt.
QPoint MapToPhysicalCoordinates(const QPoint& point);

// The rectangle between two corner pixels, both included, whichever way round they were given. (Unlike
// QRect::normalized, which drops the corner pixels of a rectangle whose width or height is negative.)
QRect NormalizeCorners(const QRect& rect);

// Clamps a selected rectangle to the desktop: the rectangle (NormalizeCorners) intersected with the union of
// all physical screen rectangles grown by 10 pixels on every side.
QRect ValidateRubberBandRectangle(QRect rect);

// Whether translucent windows show the desktop beneath them. True where the toolkit draws no real
// desktop (offscreen) and on Wayland, which always composites; elsewhere the platform says (on X11,
// whether a compositing manager runs). Asked anew on each call.
bool IsDesktopComposited();
