#pragma once

#include <QDateTime>
#include <QDialog>

class PageRecord;
class QComboBox;
class QLabel;
class QTimer;
class WidgetRack;

// The editor of the recording page's schedule: a time zone and a list of (time, action) entries in
// the user's order. Closing it by any means writes the edits back to the page. GUI thread only.
class DialogRecordSchedule : public QDialog {
	Q_OBJECT

private:
	PageRecord* m_parent_page;

	QComboBox* m_combobox_time_zone;
	QLabel* m_label_current_time;
	WidgetRack* m_widgetrack_schedule;

	QTimer* m_timer_clock;
	QDateTime m_next_second; // the clock's next whole second; null at first

public:
	explicit DialogRecordSchedule(PageRecord* parent);

	// For tests.
	QComboBox* GetTimeZoneComboBox() const { return m_combobox_time_zone; }
	QLabel* GetCurrentTimeLabel() const { return m_label_current_time; }
	WidgetRack* GetWidgetRack() const { return m_widgetrack_schedule; }

public slots:
	void OnAdd();
	void OnRemove();
	void OnMoveUp();
	void OnMoveDown();
	void OnTimeZoneChanged();
	void OnUpdateTime();
	void OnWriteBack();

};
