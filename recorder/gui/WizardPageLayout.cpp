/*
 * Stacks a wizard page vertically: the content on top, then a row holding the Back and Continue
 * buttons.
 */
#include "gui/WizardPageLayout.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

void LayOutWizardPage(QWidget* page, QWidget* content, QPushButton* back, QPushButton* next) {
	QStyle* style = page->style();
	QVBoxLayout* layout = new QVBoxLayout(page);
	// With zero margins the content reaches the page edges, so the button row gets its indent from
	// explicit spacings that follow the style's layout margins.
	layout->setContentsMargins(0, 0, 0, 0);
	layout->addWidget(content);
	QHBoxLayout* buttons = new QHBoxLayout();
	layout->addLayout(buttons);
	buttons->addSpacing(style->pixelMetric(QStyle::PM_LayoutLeftMargin));
	buttons->addWidget(back);
	buttons->addWidget(next);
	buttons->addSpacing(style->pixelMetric(QStyle::PM_LayoutRightMargin));
	layout->addSpacing(style->pixelMetric(QStyle::PM_LayoutBottomMargin));
}
