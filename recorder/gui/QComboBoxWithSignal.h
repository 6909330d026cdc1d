#pragma once

#include <QComboBox>

// A combo box that tells when its popup opens and closes (signals emitted before the base acts).
class QComboBoxWithSignal : public QComboBox {
	Q_OBJECT

public:
	QComboBoxWithSignal(QWidget* parent = nullptr);

	virtual void showPopup() override;
	virtual void hidePopup() override;

signals:
	void popupShown();
	void popupHidden();

};
