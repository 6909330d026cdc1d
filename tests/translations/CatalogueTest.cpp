// The German catalogue against the sources: every text the program translates has a finished German
// translation that keeps its placeholders, markup and shortcut keys, and the compiled catalogue
// reaches the pipeline's texts in the contexts their classes translate them in.
#include "audio/FakeAudio.h"
#include "av/Exceptions.h"
#include "input/AudioInput.h"
#include "main/Translations.h"
#include "output/FragmentedMp4.h"
#include "output/Muxer.h"
#include "platform/ScreenCapture.h"
#include "platform/WindowPicker.h"
#include "processing/FastResampler.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTranslator>
#include <QXmlStreamReader>

#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace {

const QString CATALOGUE = QStringLiteral(VISTREL_SOURCE_DIR "/recorder/resources/translations/cadrolux_de.ts");

struct Entry {
	QString context, source, comment, translation, type;
};

// The messages of a .ts file, in file order.
std::vector<Entry> ReadCatalogue(const QString& path) {
	QFile file(path);
	if(!file.open(QIODevice::ReadOnly)) {
		ADD_FAILURE() << "Can't open " << path.toStdString();
		return {};
	}
	std::vector<Entry> entries;
	QString context;
	Entry entry;
	QXmlStreamReader xml(&file);
	while(!xml.atEnd()) {
		if(xml.readNext() != QXmlStreamReader::StartElement)
			continue;
		if(xml.name() == u"context") {
			context.clear();
		} else if(xml.name() == u"name") {
			context = xml.readElementText();
		} else if(xml.name() == u"message") {
			entry = Entry{context, {}, {}, {}, {}};
		} else if(xml.name() == u"source") {
			entry.source = xml.readElementText();
		} else if(xml.name() == u"comment") {
			entry.comment = xml.readElementText();
		} else if(xml.name() == u"translation") {
			entry.type = xml.attributes().value("type").toString();
			entry.translation = xml.readElementText(QXmlStreamReader::IncludeChildElements);
			entries.push_back(entry);
		}
	}
	EXPECT_FALSE(xml.hasError()) << path.toStdString() << ": " << xml.errorString().toStdString();
	return entries;
}

std::string Describe(const Entry& entry) {
	return "[" + entry.context.toStdString() + "] \"" + entry.source.toStdString() + "\"";
}

// The parts of a text that must survive translation: %1 … %99 (also %L1), rich-text tags by name,
// and the number of shortcut-key markers ("&x", not "&&").
struct Skeleton {
	std::multiset<QString> placeholders, tags;
	int shortcuts;
	bool operator==(const Skeleton&) const = default;
};

Skeleton SkeletonOf(const QString& text) {
	static const QRegularExpression placeholder("%L?(\\d{1,2})");
	static const QRegularExpression tag("</?([A-Za-z][A-Za-z0-9]*)(?=[\\s/>])[^<>]*>");
	static const QRegularExpression shortcut("&(?=[^&\\s])");
	Skeleton skeleton{{}, {}, 0};
	for(const QRegularExpressionMatch& m : placeholder.globalMatch(text))
		skeleton.placeholders.insert(m.captured(1));
	for(const QRegularExpressionMatch& m : tag.globalMatch(text))
		skeleton.tags.insert(m.captured(1).toLower());
	QString without_escaped = text;
	without_escaped.replace("&&", "");
	skeleton.shortcuts = (int) without_escaped.count(shortcut);
	return skeleton;
}

TEST(GermanCatalogue, EveryTextInTheSourcesHasAFinishedTranslation) {
	// lupdate with the options the catalogue is kept with, into a copy: a text that nobody translated
	// comes out unfinished there, whether it is new in the sources or its context changed.
	QTemporaryDir dir;
	ASSERT_TRUE(dir.isValid());
	QString copy = dir.filePath("cadrolux_de.ts");
	ASSERT_TRUE(QFile::copy(CATALOGUE, copy));
	QProcess lupdate;
	lupdate.setWorkingDirectory(VISTREL_SOURCE_DIR);
	lupdate.start(LUPDATE, {"recorder", "-locations", "none", "-no-obsolete", "-ts", copy});
	ASSERT_TRUE(lupdate.waitForFinished(120000)) << lupdate.errorString().toStdString();
	ASSERT_EQ(lupdate.exitStatus(), QProcess::NormalExit);
	ASSERT_EQ(lupdate.exitCode(), 0) << lupdate.readAllStandardError().toStdString();
	// Warnings name texts whose context lupdate can't tell or guesses differently from the program
	// (tr() in a class that declares no translation functions of its own): they'd never be translated.
	QString warnings = QString::fromLocal8Bit(lupdate.readAllStandardError()).trimmed();
	EXPECT_TRUE(warnings.isEmpty()) << "lupdate warnings:\n" << warnings.toStdString();

	std::vector<Entry> entries = ReadCatalogue(copy);
	ASSERT_FALSE(entries.empty());
	std::string missing;
	for(const Entry& entry : entries) {
		if(!entry.type.isEmpty() || entry.translation.isEmpty())
			missing += "\n  " + Describe(entry) + (entry.type.isEmpty()? "" : " (" + entry.type.toStdString() + ")");
	}
	EXPECT_TRUE(missing.empty()) << "Texts without a finished German translation:" << missing << "\nRefresh the catalogue with\n"
		"  /usr/lib/qt6/bin/lupdate recorder -locations none -no-obsolete -ts recorder/resources/translations/cadrolux_de.ts\n"
		"(from the source folder) and translate them.";
}

TEST(GermanCatalogue, TranslationsKeepPlaceholdersMarkupAndShortcuts) {
	std::vector<Entry> entries = ReadCatalogue(CATALOGUE);
	ASSERT_FALSE(entries.empty());
	for(const Entry& entry : entries) {
		if(entry.translation.isEmpty())
			continue; // the test above reports it
		Skeleton source = SkeletonOf(entry.source), translation = SkeletonOf(entry.translation);
		EXPECT_EQ(source.placeholders, translation.placeholders) << Describe(entry);
		EXPECT_EQ(source.tags, translation.tags) << Describe(entry);
		EXPECT_EQ(source.shortcuts, translation.shortcuts) << Describe(entry);
	}
}

TEST(GermanCatalogue, SkeletonFindsWhatATranslationCanLose) {
	struct Case { const char* source; const char* translation; bool same; };
	const Case cases[] = {
		{"Error: Option '%1' could not be parsed!", "Fehler: Die Option '%1' konnte nicht ausgewertet werden!", true},
		{"Resample ratio is %1 (was %2).", "Das Resampling-Verhältnis ist %1.", false},
		{"%1 %2 to %3 %4 (%7%)", "%1 %2 nach %3 %4 (%7%)", true},
		{"Warning: Audio input is more than 2% too slow!", "Warnung: Die Audioeingabe ist mehr als 2 % zu langsam!", true},
		{"<p>For more information:<br>\n%1</p>", "<p>Weitere Informationen:\n%1</p>", false},
		{"<a href=\"x\">Open</a>", "<a href=\"x\">Öffnen</a>", true},
		{"&OK", "OK", false},
		{"Save && quit", "Speichern && beenden", true},
	};
	for(const Case& c : cases)
		EXPECT_EQ(SkeletonOf(c.source) == SkeletonOf(c.translation), c.same) << c.source << " / " << c.translation;
}

// The compiled German catalogue, installed while a test runs.
class GermanProgram : public testing::Test {

protected:
	QTranslator m_translator;

	void SetUp() override {
		ASSERT_TRUE(m_translator.load("cadrolux_de", VISTREL_TRANSLATIONS_DIR)) << VISTREL_TRANSLATIONS_DIR;
		ASSERT_TRUE(QCoreApplication::installTranslator(&m_translator));
	}
	void TearDown() override {
		QCoreApplication::removeTranslator(&m_translator);
	}

};

// Runs `run` with $DISPLAY set to `display`, and puts $DISPLAY back afterwards.
void WithDisplay(const char* display, const std::function<void()>& run) {
	QByteArray previous = qgetenv("DISPLAY");
	bool had_display = qEnvironmentVariableIsSet("DISPLAY");
	qputenv("DISPLAY", display);
	run();
	if(had_display)
		qputenv("DISPLAY", previous);
	else
		qunsetenv("DISPLAY");
}

TEST_F(GermanProgram, PipelineTextsAreTranslatedInTheirClassContext) {
	// Each case makes the pipeline produce one of its texts (a log line or an error returned) for real.
	struct Case { const char* what; std::function<QString(testsupport::LogCapture&)> produce; const char* expected; };
	QTemporaryDir dir;
	ASSERT_TRUE(dir.isValid());
	const Case cases[] = {
		{"resampler without channels", [](testsupport::LogCapture& log) {
			EXPECT_THROW(FastResampler(0, 1.0f), ResamplerException);
			return log.Dump();
		}, "Fehler: Die Kanalanzahl ist null!"},
		{"muxer with an unknown container", [&dir](testsupport::LogCapture& log) {
			EXPECT_THROW(Muxer("no-such-container", dir.filePath("out.bin")), LibavException);
			return log.Dump();
		}, "Fehler: Das gewählte Ausgabeformat wurde nicht gefunden!"},
		{"rewrite of a missing fragmented file", [&dir](testsupport::LogCapture&) {
			QString error;
			EXPECT_FALSE(RewriteFragmentedFile(dir.filePath("missing.mp4"), "mp4", &error));
			return error;
		}, "Die aufgenommene Datei kann nicht gelesen werden ("},
		{"screen capture on a display that doesn't exist", [](testsupport::LogCapture&) {
			Platform::UserText error;
			WithDisplay(":65000", [&error] { EXPECT_EQ(Platform::CreateScreenPlatform(&error), nullptr); });
			return Translate(error);
		}, "Die X-Anzeige ':65000' kann nicht geöffnet werden."},
		{"window picking on a display that doesn't exist", [](testsupport::LogCapture&) {
			Platform::UserText error;
			WithDisplay(":65000", [&error] { EXPECT_EQ(Platform::CreateWindowPicker(&error), nullptr); });
			return Translate(error);
		}, "Die X-Anzeige ':65000' kann nicht geöffnet werden."},
	};
	for(const Case& c : cases) {
		testsupport::LogCapture log;
		QString text = c.produce(log);
		EXPECT_TRUE(text.contains(QString::fromUtf8(c.expected))) << c.what << ": " << text.toStdString();
	}
}

TEST_F(GermanProgram, AudioSourceNamesStayEnglish) {
	auto system = std::make_shared<fakeaudio::FakeAudioSystem>();
	system->thread_init = Platform::AudioSystem::THREAD_INIT_DONE;
	std::vector<AudioInput::Source> list = AudioInput::GetSourceList(*system);
	ASSERT_GE(list.size(), 2u);
	EXPECT_EQ(list[0].description, "System audio (what you hear)");
	EXPECT_EQ(list[1].description, "Default microphone");
	// The catalogue is the one in use: a German text of the same class comes out German.
	EXPECT_EQ(AudioInput::tr("Input thread started.").toStdString(), "Eingabe-Thread gestartet.");
}

}
