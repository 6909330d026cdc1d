#include "gui/VideoPreviewer.h"

#include "platform/AlignedMemory.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <new>

namespace {

// The largest size with the source's shape that fits into the target (the source itself when it
// already fits), rounded to the nearest pixel and never empty.
void FitSize(unsigned int source_width, unsigned int source_height, unsigned int target_width, unsigned int target_height,
			 unsigned int* width, unsigned int* height) {
	if(source_width <= target_width && source_height <= target_height) {
		*width = source_width;
		*height = source_height;
	} else if(uint64_t(source_height) * target_width < uint64_t(source_width) * target_height) {
		*width = target_width;
		*height = unsigned((uint64_t(source_height) * target_width + source_width / 2) / source_width);
	} else {
		*width = unsigned((uint64_t(source_width) * target_height + source_height / 2) / source_height);
		*height = target_height;
	}
	// A very thin source would otherwise round to nothing.
	*width = std::max(*width, 1u);
	*height = std::max(*height, 1u);
}

// Logical pixels from device pixels, rounded down.
int ToLogical(double device_pixels, double ratio) {
	return int(std::lrint(device_pixels / ratio - 0.4999));
}

}

VideoPreviewer::VideoPreviewer(QWidget* parent)
	: QWidget(parent) {
	m_shared_data.next_frame_time = INT64_MIN + 1; // as soon as possible
	setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
	connect(this, &VideoPreviewer::NeedsUpdate, this, qOverload<>(&VideoPreviewer::update), Qt::QueuedConnection);
}

VideoPreviewer::~VideoPreviewer() {
	// Before the widget is torn down: waits for a push that may be running on the capture thread.
	ConnectVideoSource(nullptr);
}

void VideoPreviewer::SetFrameRate(unsigned int frame_rate) {
	std::lock_guard<std::mutex> lock(m_mutex);
	m_shared_data.frame_rate = std::max(frame_rate, 1u);
}

void VideoPreviewer::Reset() {
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		SharedData& d = m_shared_data;
		d.image.reset();
		d.image_stride = 0;
		d.image_width = 0;
		d.image_height = 0;
	}
	emit NeedsUpdate();
}

int64_t VideoPreviewer::GetNextVideoTimestamp() {
	std::lock_guard<std::mutex> lock(m_mutex);
	const SharedData& d = m_shared_data;
	// A hidden or collapsed preview must not make the input capture.
	if(!d.is_visible || d.widget_width <= 1 || d.widget_height <= 1)
		return INT64_MIN;
	return d.next_frame_time;
}

void VideoPreviewer::ReadVideoFrame(unsigned int width, unsigned int height, const uint8_t* const* data, const int* stride,
									AVPixelFormat format, int colorspace, int64_t timestamp) {
	unsigned int preview_width, preview_height;
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		SharedData& d = m_shared_data;

		// The source may deliver faster than the preview rate (for the recording): drop the surplus here.
		int64_t interval = 1000000 / d.frame_rate;
		if(d.next_frame_time == INT64_MIN + 1) {
			d.next_frame_time = timestamp + interval;
		} else {
			if(timestamp < d.next_frame_time - interval)
				return;
			d.next_frame_time = std::max(timestamp, d.next_frame_time + interval);
		}

		if(!d.is_visible || width <= 1 || height <= 1 || d.widget_width <= 1 || d.widget_height <= 1)
			return;

		d.source_width = width;
		d.source_height = height;
		FitSize(width, height, d.widget_width, d.widget_height, &preview_width, &preview_height);
	}

	// Allocation and scaling are the expensive part; the painter must not wait for them.
	int image_stride = int((preview_width * 4 + 15) & ~15u);
	uint8_t* memory = static_cast<uint8_t*>(Platform::AlignedAlloc(size_t(image_stride) * preview_height, 16));
	if(memory == nullptr)
		throw std::bad_alloc();
	std::shared_ptr<uint8_t> image(memory, Platform::AlignedFree);
	uint8_t* out_data[1] = {image.get()};
	int out_stride[1] = {image_stride};
	m_fast_scaler.Scale(width, height, format, colorspace, data, stride,
						preview_width, preview_height, AV_PIX_FMT_BGRA, 5, out_data, out_stride);
	// Captured alpha is unspecified, but the painter takes the image as opaque RGB32 and copies the
	// alpha byte as it is onto surfaces that have one.
	for(unsigned int y = 0; y < preview_height; ++y) {
		uint8_t* row = image.get() + size_t(image_stride) * y;
		for(unsigned int x = 0; x < preview_width; ++x)
			row[x * 4 + 3] = 0xff;
	}

	{
		std::lock_guard<std::mutex> lock(m_mutex);
		SharedData& d = m_shared_data;
		// The painter may still hold the old image; it is freed with its last reference.
		d.image = std::move(image);
		d.image_stride = image_stride;
		d.image_width = preview_width;
		d.image_height = preview_height;
	}
	emit NeedsUpdate();
}

QSize VideoPreviewer::GetImageSize() {
	std::lock_guard<std::mutex> lock(m_mutex);
	return QSize(int(m_shared_data.image_width), int(m_shared_data.image_height));
}

void VideoPreviewer::showEvent(QShowEvent* event) {
	Q_UNUSED(event);
	std::lock_guard<std::mutex> lock(m_mutex);
	m_shared_data.is_visible = true;
}

void VideoPreviewer::hideEvent(QHideEvent* event) {
	Q_UNUSED(event);
	std::lock_guard<std::mutex> lock(m_mutex);
	m_shared_data.is_visible = false;
}

void VideoPreviewer::resizeEvent(QResizeEvent* event) {
	Q_UNUSED(event);
	// The image is made in device pixels, so it is drawn without scaling on high-density screens.
	double ratio = devicePixelRatioF();
	long inner_width = std::lrint(double(width() - 2) * ratio), inner_height = std::lrint(double(height() - 2) * ratio);
	std::lock_guard<std::mutex> lock(m_mutex);
	m_shared_data.widget_width = unsigned(std::max(inner_width, 0l));
	m_shared_data.widget_height = unsigned(std::max(inner_height, 0l));
}

void VideoPreviewer::paintEvent(QPaintEvent* event) {
	Q_UNUSED(event);

	// Our own reference keeps the buffer alive while it is drawn, even if a new frame replaces it.
	std::shared_ptr<uint8_t> image;
	int image_stride;
	unsigned int image_width, image_height, source_width, source_height, widget_width, widget_height;
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		const SharedData& d = m_shared_data;
		image = d.image;
		image_stride = d.image_stride;
		image_width = d.image_width;
		image_height = d.image_height;
		source_width = d.source_width;
		source_height = d.source_height;
		widget_width = d.widget_width;
		widget_height = d.widget_height;
	}
	if(image == nullptr)
		return;

	double ratio = devicePixelRatioF();
	QImage qimage(static_cast<const uchar*>(image.get()), int(image_width), int(image_height), image_stride, QImage::Format_RGB32);
	qimage.setDevicePixelRatio(ratio);

	// Placed by the source's size rather than the image's, so after a resize the old image is
	// stretched to where the next one will be.
	unsigned int shown_width, shown_height;
	FitSize(source_width, source_height, widget_width, widget_height, &shown_width, &shown_height);
	double slack_x = double(std::max(widget_width, shown_width) - shown_width);
	double slack_y = double(std::max(widget_height, shown_height) - shown_height);
	int x = ToLogical(slack_x / 2.0, ratio), y = ToLogical(slack_y / 2.0, ratio);
	int w = ToLogical(double(shown_width), ratio), h = ToLogical(double(shown_height), ratio);

	QPainter painter(this);
	painter.drawImage(QRect(x + 1, y + 1, w, h), qimage);
	painter.setPen(Qt::black);
	painter.setBrush(Qt::NoBrush);
	painter.setRenderHint(QPainter::Antialiasing);
	painter.drawRect(QRectF(double(x) + 0.5, double(y) + 0.5, double(w + 1), double(h + 1)));
}
