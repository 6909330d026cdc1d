/*
 * Producer threads record each channel's time blocks and present time under m_mutex, and the GUI
 * thread paints them on an axis that wraps at the widget's right edge. Update() emits NeedsUpdate
 * over a queued connection, so DelayedUpdate runs on the GUI thread; it starts a 50 ms single-shot
 * timer whose timeout repaints, and requests made while it runs add nothing. SetCurrentTime drops
 * blocks older than the visible history, using the width that resizeEvent keeps in the atomic
 * m_width. paintEvent eases each channel's offset toward channel 0's present.
 */
#include "gui/SyncDiagram.h"

#include "main/VersionInfo.h"

#include <QPainter>

#include <cmath>

const int SyncDiagram::MARGIN_RIGHT = 50;
const int SyncDiagram::CHANNEL_HEIGHT = 20;
const int SyncDiagram::CHANNEL_SPACING = 10;
const double SyncDiagram::PIXELS_PER_SECOND = 400.0;

SyncDiagram::SyncDiagram(unsigned int channel_count) {
	m_channels.resize(channel_count);
	for(TimeChannel& c : m_channels) {
		c.m_current_time = 0.0;
		// Huge, so the first paint snaps to the real offset instead of sliding.
		c.m_time_offset = 9e307;
		c.m_time_offset_velocity = 0.0;
	}
	m_font = QFont("Sans");
	m_font.setPixelSize(12);
	// One row plus one gap per channel and a final gap: three channels give 3 * (20 + 10) + 10 =
	// 100 pixels.
	m_height = int(channel_count) * (CHANNEL_HEIGHT + CHANNEL_SPACING) + CHANNEL_SPACING;

	setWindowTitle(tr("Synchronization Diagram") + " - " + GetProgramCaption());
	setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
	setMinimumSize(200, m_height);
	// Read before the window is shown; resizeEvent replaces it with the real width.
	m_width = width();

	m_update_timer = new QTimer(this);
	m_update_timer->setSingleShot(true);
	// Queued, so Update() from a producer thread only posts an event, and the timer is started on
	// the GUI thread that owns it.
	connect(this, &SyncDiagram::NeedsUpdate, this, &SyncDiagram::DelayedUpdate, Qt::QueuedConnection);
	connect(m_update_timer, &QTimer::timeout, this, qOverload<>(&SyncDiagram::update));
}

void SyncDiagram::SetChannelName(unsigned int channel, const QString& name) {
	std::lock_guard<std::mutex> lock(m_mutex);
	// `channel` is not checked; it must be below the count given to the constructor.
	m_channels[channel].m_name = name;
}

void SyncDiagram::SetCurrentTime(unsigned int channel, double current_time) {
	// Read from the atomic before locking; a width of 850 gives (850 - 50) / 400 = 2 seconds.
	double history = double(m_width - MARGIN_RIGHT) / PIXELS_PER_SECOND;
	std::lock_guard<std::mutex> lock(m_mutex);
	TimeChannel& c = m_channels[channel];
	c.m_current_time = current_time;
	// Stops at the first block still in view, so a later block that ended earlier waits until
	// those before it go.
	while(!c.m_time_blocks.empty() && c.m_current_time - history > c.m_time_blocks.front().m_time_end)
		c.m_time_blocks.pop_front();
}

void SyncDiagram::AddBlock(unsigned int channel, double time_start, double time_end, const QColor& color) {
	std::lock_guard<std::mutex> lock(m_mutex);
	m_channels[channel].m_time_blocks.push_back(TimeBlock{time_start, time_end, color});
}

void SyncDiagram::Update() {
	emit NeedsUpdate();
}

SyncDiagram::TimeChannel SyncDiagram::GetChannel(unsigned int channel) {
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_channels[channel];
}

QSize SyncDiagram::sizeHint() const {
	return QSize(800, m_height);
}

QSize SyncDiagram::minimumSizeHint() const {
	return QSize(200, m_height);
}

void SyncDiagram::resizeEvent(QResizeEvent* event) {
	QWidget::resizeEvent(event);
	m_width = width();
}

void SyncDiagram::DelayedUpdate() {
	if(!m_update_timer->isActive())
		m_update_timer->start(50);
}

void SyncDiagram::paintEvent(QPaintEvent* event) {
	Q_UNUSED(event);
	QPainter painter(this);
	painter.fillRect(rect(), Qt::white);
	painter.setFont(m_font);
	const int w = width();
	const double history = double(w - MARGIN_RIGHT) / PIXELS_PER_SECOND;

	std::lock_guard<std::mutex> lock(m_mutex);
	if(m_channels.empty())
		return;
	for(size_t i = 0; i < m_channels.size(); ++i) {
		TimeChannel& c = m_channels[i];
		const int bottom = (CHANNEL_HEIGHT + CHANNEL_SPACING) * int(i + 1);

		// Channel 0 is the reference: every channel's present lines up with it.
		double target = m_channels[0].m_current_time - c.m_current_time;
		// Jumps over 2 seconds (and the first paint) snap; smaller ones go through a damped
		// spring. From offset 0 toward 1.0: velocity 0.16, offset 0.16; next velocity 0.1664,
		// offset 0.3264.
		if(std::fabs(target - c.m_time_offset) > 2.0) {
			c.m_time_offset = target;
			c.m_time_offset_velocity = 0.0;
		} else {
			c.m_time_offset_velocity += ((target - c.m_time_offset) * 0.4 - c.m_time_offset_velocity * 2.0) * 0.4;
			c.m_time_offset += c.m_time_offset_velocity;
		}
		auto x = [&](double t) {
			double pos = (t + c.m_time_offset) * PIXELS_PER_SECOND;
			// Wraps like fmod and keeps the sign: with w = 800, a position of 1000 maps to 200.
			return pos - std::trunc(pos / w) * w;
		};

		for(const TimeBlock& b : c.m_time_blocks) {
			QColor pen = b.m_color.darker(200);
			pen.setAlpha(128);
			QColor brush = b.m_color;
			brush.setAlpha(64);
			painter.setPen(pen);
			painter.setBrush(brush);
			// Only the start is wrapped, so a block crossing the right edge runs past it rather
			// than reappearing at the left.
			painter.drawRect(QRectF(x(b.m_time_start), bottom - CHANNEL_HEIGHT, (b.m_time_end - b.m_time_start) * PIXELS_PER_SECOND, CHANNEL_HEIGHT));
		}

		painter.setPen(Qt::black);
		// A tick on each whole second in the history, up to just past the present: present 5.3
		// with 2 seconds of history gives ticks at 4 and 5.
		for(double s = std::ceil(c.m_current_time - history); s <= c.m_current_time + 0.125; s += 1.0) {
			double xs = x(s);
			painter.drawLine(QPointF(xs, bottom - CHANNEL_HEIGHT - 5), QPointF(xs, bottom + 5));
		}
		painter.setPen(Qt::red);
		double xn = x(c.m_current_time);
		painter.drawLine(QPointF(xn, bottom - CHANNEL_HEIGHT - 5), QPointF(xn, bottom + 5));

		painter.setPen(Qt::black);
		// Drawn last, over the blocks and ticks.
		painter.drawText(QRect(10, bottom - CHANNEL_HEIGHT, w - 10, CHANNEL_HEIGHT), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, c.m_name);
	}
}
