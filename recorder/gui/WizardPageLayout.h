#pragma once

class QPushButton;
class QWidget;

// Lays out a middle page of the wizard: its scrolling content fills the page edge to edge, below it
// the Back and Continue buttons sit in one row indented like the content, then the style's bottom
// margin.
void LayOutWizardPage(QWidget* page, QWidget* content, QPushButton* back, QPushButton* next);
