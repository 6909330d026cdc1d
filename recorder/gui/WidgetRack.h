#pragma once

#include <QAbstractScrollArea>

#include <vector>

// A vertically scrolling list of arbitrary row widgets, one above the other with a 1-pixel gap,
// each as wide as the viewport, with at most one selected row (shown with the highlight colour).
// Focus moving into a row selects it and scrolls it into view; Tab walks the rows in list order.
// GUI thread only.
class WidgetRack : public QAbstractScrollArea {
	Q_OBJECT

public:
	// Index value meaning "no row".
	static constexpr unsigned NO_SELECTION = (unsigned) -1;

private:
	// Owned (children of the viewport); deleted when removed.
	std::vector<QWidget*> m_widgets;
	unsigned m_selected;

public:
	WidgetRack(QWidget* parent);
	~WidgetRack();

	unsigned GetWidgetCount() const { return m_widgets.size(); }
	QWidget* GetWidget(unsigned index) const { return m_widgets[index]; }
	// NO_SELECTION when no row is selected.
	unsigned GetSelected() const { return m_selected; }

	void SetSelected(unsigned index);

	// Inserts a row at `index` (0 .. count). The widget must be a child of viewport(); the rack
	// takes ownership. The selection stays on the same widget.
	void AddWidget(unsigned index, QWidget* widget);
	// Deletes the row's widget. Removing the selected row leaves no selection.
	void RemoveWidget(unsigned index);
	// Moves a row; `to` is its index after the move. The selection stays on the same widget.
	void MoveWidget(unsigned from, unsigned to);

	// Scrolls vertically so that `widget` (a row or any widget inside the viewport) is visible.
	void MakeVisible(QWidget* widget);

protected:
	virtual void resizeEvent(QResizeEvent* event) override;
	virtual bool focusNextPrevChild(bool next) override;
	virtual bool viewportEvent(QEvent* event) override;
	virtual void scrollContentsBy(int dx, int dy) override;

private:
	int GetRowHeight(QWidget* widget) const;
	void UpdateSelection();
	void UpdateFocusChain();
	void UpdateRange();
	void UpdateLayout();

public slots:
	void OnFocusChange(QWidget* old, QWidget* now);

};
