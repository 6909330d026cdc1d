#pragma once

namespace wayland_test {

struct Colour {
	const char* name;
	int r, g, b;
};

// The paint client's quarters: top left, top right, bottom left, bottom right.
inline const Colour QUARTERS[] = {{"red", 230, 20, 20}, {"green", 20, 200, 20}, {"blue", 20, 20, 230}, {"yellow", 230, 230, 20}};

// Where each quarter's middle is, relative to the width and height.
inline const double QUARTER_MIDDLES[4][2] = {{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}};

inline bool Near(int r, int g, int b, const Colour& colour) {
	auto close = [](int a, int b) { return a - b < 30 && b - a < 30; };
	return close(r, colour.r) && close(g, colour.g) && close(b, colour.b);
}

}
