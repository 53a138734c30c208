#pragma once
// Esc and Ctrl+W close the window they are pressed in: the preferences, the
// acknowledgments and the panels alike, as photographers expect of every secondary window.
//
// Main thread only.

class QWidget;

namespace glimmerbox {

// Adds a "Close" action with both shortcuts to `window`, acting while the window is
// active; it closes the window as its title bar's close button does.
void addCloseShortcuts(QWidget* window);

} // namespace glimmerbox
