#pragma once

#include <QSpinBox>

// A spin box that tells when it gains and loses the keyboard focus (signals emitted before the
// base handler runs).
class QSpinBoxWithSignal : public QSpinBox {
	Q_OBJECT

public:
	QSpinBoxWithSignal(QWidget* parent = nullptr);

protected:
	virtual void focusInEvent(QFocusEvent* event) override;
	virtual void focusOutEvent(QFocusEvent* event) override;

signals:
	void focusIn();
	void focusOut();

};
