/*
 * A vertical scroll area that stacks row widgets at the viewport's full width with one pixel
 * between rows, in the order of m_widgets. Each insert, removal or move rebuilds the Tab order,
 * the scroll range and the rows' geometry, and shifts m_selected so it keeps naming the same row.
 * Scrolling repositions rows with setGeometry instead of moving pixels. Every focus change in the
 * application runs OnFocusChange, which selects the row holding the newly focused widget and
 * scrolls it, then that widget, into view.
 */
#include "gui/WidgetRack.h"

#include <QApplication>
#include <QEvent>
#include <QScrollBar>

#include <algorithm>

WidgetRack::WidgetRack(QWidget* parent)
	: QAbstractScrollArea(parent) {

	m_selected = NO_SELECTION;

	setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
	verticalScrollBar()->setSingleStep(20);
	// The dark colour fills the gaps between rows and the space below the last one.
	viewport()->setBackgroundRole(QPalette::Dark);
	viewport()->setAutoFillBackground(true);

	// Application-wide: focus moving anywhere, not only inside the rack, calls OnFocusChange.
	connect(qApp, &QApplication::focusChanged, this, &WidgetRack::OnFocusChange);

	// With no rows the total is -1, so the range is 0 to 0.
	UpdateRange();
}

WidgetRack::~WidgetRack() {
	// The rows are children of the viewport and die with it.
}

void WidgetRack::SetSelected(unsigned index) {
	m_selected = index;
	UpdateSelection();
}

void WidgetRack::AddWidget(unsigned index, QWidget* widget) {
	widget->setAutoFillBackground(true);
	widget->setBackgroundRole(QPalette::Base);
	if(widget->focusPolicy() == Qt::NoFocus)
		widget->setFocusPolicy(Qt::ClickFocus);
	widget->show();
	m_widgets.insert(m_widgets.begin() + index, widget);
	UpdateFocusChain();
	UpdateRange();
	UpdateLayout();
	// Rows at or after the insert point move down: selected 2, inserted at 2, becomes 3.
	if(m_selected != NO_SELECTION && m_selected >= index)
		++m_selected;
}

void WidgetRack::RemoveWidget(unsigned index) {
	// The row is deleted here; callers must not use it afterwards.
	delete m_widgets[index];
	m_widgets.erase(m_widgets.begin() + index);
	UpdateFocusChain();
	UpdateRange();
	UpdateLayout();
	if(m_selected == index)
		m_selected = NO_SELECTION;
	else if(m_selected != NO_SELECTION && m_selected > index)
		--m_selected;
}

void WidgetRack::MoveWidget(unsigned from, unsigned to) {
	QWidget* widget = m_widgets[from];
	m_widgets.erase(m_widgets.begin() + from);
	m_widgets.insert(m_widgets.begin() + to, widget);
	UpdateFocusChain();
	UpdateLayout();
	if(m_selected == NO_SELECTION)
		return;
	// Rows between the two places shift by one toward `from`: from 1 to 3 makes selected 2 become
	// 1 and 3 become 2; from 3 to 1 makes 1 become 2.
	if(m_selected == from)
		m_selected = to;
	else if(m_selected > from && m_selected <= to)
		--m_selected;
	else if(m_selected >= to && m_selected < from)
		++m_selected;
}

void WidgetRack::MakeVisible(QWidget* widget) {
	// Converted to content coordinates by adding the scroll value, like vtop.
	int top = widget->mapTo(viewport(), QPoint(0, 0)).y() + verticalScrollBar()->value();
	int bottom = top + widget->height() - 1;
	int vtop = verticalScrollBar()->value();
	int vbottom = vtop + viewport()->height() - 1;
	// A row that fits is scrolled by the least amount: viewport 0..99, row 150..189 sets the value
	// to 189 - 99 = 90, aligning bottoms.
	if(widget->height() <= viewport()->height()) {
		if(top >= vtop && bottom <= vbottom)
			return;
		if(top >= vtop)
			verticalScrollBar()->setValue(vtop + bottom - vbottom);
		else
			verticalScrollBar()->setValue(top);
	} else {
		// A taller row counts as visible while it covers the whole viewport; otherwise the nearer
		// edge is aligned.
		if(vtop >= top && bottom >= vbottom)
			return;
		if(vtop >= top)
			verticalScrollBar()->setValue(vtop + bottom - vbottom);
		else
			verticalScrollBar()->setValue(top);
	}
}

void WidgetRack::resizeEvent(QResizeEvent* event) {
	QAbstractScrollArea::resizeEvent(event);
	UpdateRange();
	UpdateLayout();
}

bool WidgetRack::focusNextPrevChild(bool next) {
	// Plain widget behaviour: Tab follows the chain that UpdateFocusChain built, instead of the
	// scroll area's own handling.
	return QWidget::focusNextPrevChild(next);
}

bool WidgetRack::viewportEvent(QEvent* event) {
	if(event->type() == QEvent::LayoutRequest) {
		// A row's size hint changed.
		UpdateRange();
		UpdateLayout();
		event->accept();
		return true;
	}
	return QAbstractScrollArea::viewportEvent(event);
}

void WidgetRack::scrollContentsBy(int dx, int dy) {
	// Rows are placed by absolute geometry, so any scroll lays them out again at the new offset.
	if(dx != 0 || dy != 0)
		UpdateLayout();
}

// Only the height is used; the width always comes from the viewport. An invalid size hint counts
// as 0, then the minimum (or minimum hint) and maximum bound it.
int WidgetRack::GetRowHeight(QWidget* widget) const {
	QSize size = widget->sizeHint();
	if(size.width() < 0 || size.height() < 0)
		size = QSize(0, 0);
	QSize minimum = widget->minimumSize();
	if(minimum.width() >= 0 && minimum.height() >= 0) {
		size = size.expandedTo(minimum);
	} else {
		QSize minimum_hint = widget->minimumSizeHint();
		if(minimum_hint.width() >= 0 && minimum_hint.height() >= 0)
			size = size.expandedTo(minimum_hint);
	}
	QSize maximum = widget->maximumSize();
	if(maximum.width() >= 0 && maximum.height() >= 0)
		size = size.boundedTo(maximum);
	return size.height();
}

void WidgetRack::UpdateSelection() {
	for(unsigned i = 0; i < m_widgets.size(); ++i) {
		m_widgets[i]->setAutoFillBackground(true);
		m_widgets[i]->setBackgroundRole((i == m_selected)? QPalette::Highlight : QPalette::Base);
	}
}

void WidgetRack::UpdateFocusChain() {
	// Starts from the nearest focusable widget before the rack, so the rows' widgets follow it in
	// Tab order.
	QWidget* previous = this;
	while(previous->focusPolicy() == Qt::NoFocus) {
		previous = previous->previousInFocusChain();
		if(previous == this)
			break;
	}
	std::vector<QWidget*> chain;
	for(QWidget* row : m_widgets) {
		QWidget* current = row;
		do {
			if(current->focusPolicy() != Qt::NoFocus)
				chain.push_back(current);
			current = current->nextInFocusChain();
		} while(current != row && row->isAncestorOf(current));
	}
	for(QWidget* widget : chain) {
		QWidget::setTabOrder(previous, widget);
		previous = widget;
	}
}

void WidgetRack::UpdateRange() {
	// Starts at -1 because only the gaps between rows count: rows of 30 and 40 give 71, and a
	// 50-pixel viewport gives a range of 0 to 21.
	int total = -1;
	for(QWidget* widget : m_widgets)
		total += GetRowHeight(widget) + 1;
	int view = viewport()->height();
	verticalScrollBar()->setPageStep(view);
	verticalScrollBar()->setRange(0, std::max(0, total - view));
}

void WidgetRack::UpdateLayout() {
	int width = viewport()->width();
	int y = -verticalScrollBar()->value();
	for(QWidget* widget : m_widgets) {
		int height = GetRowHeight(widget);
		widget->setGeometry(0, y, width, height);
		y += height + 1;
	}
}

void WidgetRack::OnFocusChange(QWidget* old, QWidget* now) {
	Q_UNUSED(old);
	if(now == nullptr)
		return;
	for(unsigned i = 0; i < m_widgets.size(); ++i) {
		QWidget* row = m_widgets[i];
		// The first row that is or contains the focused widget is selected and shown.
		if(row == now || row->isAncestorOf(now)) {
			SetSelected(i);
			MakeVisible(row);
			break;
		}
	}
	// Then the focused widget itself, so inside a row taller than the viewport the focused child
	// is what shows; focus outside the rack scrolls nothing.
	if(viewport()->isAncestorOf(now))
		MakeVisible(now);
}
