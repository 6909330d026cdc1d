#pragma once

// The system's own folder chooser, shown beside the installer window without blocking it: the
// window keeps drawing (disabled) and calls Poll every frame until the chooser has closed.

#include <optional>
#include <string>

class FolderPicker {
public:
	struct Private; // the toolkit's dialog and its answer

private:
	Private* m_private;

public:
	FolderPicker();
	~FolderPicker();
	FolderPicker(const FolderPicker&) = delete;
	FolderPicker& operator=(const FolderPicker&) = delete;

	// Shows the chooser, opened at `start` or the nearest folder above it that exists. Returns the
	// error text when it cannot be shown.
	std::optional<std::string> Open(const std::string& start);
	bool IsOpen() const;

	// Lets the chooser handle its events. Once it has closed, returns its answer once: the picked
	// folder, or an empty optional inside when the user cancelled.
	std::optional<std::optional<std::string>> Poll();
};
