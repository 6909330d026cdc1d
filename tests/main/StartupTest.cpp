/*
 * Tests the start-up helpers without starting the program. It covers locale fallback lists,
 * installing the first translation found, decoding CPU feature registers into a list and static
 * flags, and loading icons from the resources.
 */
#include "main/CPUFeatures.h"
#include "main/Icons.h"
#include "main/Translations.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

TEST(Startup, LocaleNameList) {
	const struct {
		const char* system;
		QStringList expected;
	} cases[] = {
		{"pt_BR", {"pt_BR", "pt"}},
		{"de_DE", {"de_DE", "de"}},
		{"sr_RS_Latin", {"sr_RS_Latin", "sr_RS", "sr"}},
		{"C", {}},
		{"", {}},
		{"_X", {"_X"}},
	};
	// Each name gives itself and then every shorter name made by dropping the last '_' part, e.g.
	// sr_RS_Latin, sr_RS, sr. "C" and an empty name give nothing, and "_X" stops at itself because
	// dropping its part would leave an empty name.
	for(const auto& c : cases)
		EXPECT_EQ(LocaleNameList(c.system), c.expected) << c.system;
}

TEST(Startup, TranslationsFromBothSearches) {
	// Qt's own catalogue for pt_BR is found as "pt_BR" or falls back to "pt"; ours is built for German.
	QTranslator qt_translator;
	EXPECT_TRUE(InstallFirstTranslation(qt_translator, "qt_", LocaleNameList("pt_BR"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)));
	QCoreApplication::removeTranslator(&qt_translator);

	QTranslator ours;
	QString dir = QString(VISTREL_BUILD_DIR) + "/translations";
	// "C" gives an empty list, so nothing is installed and the call returns false. For de_AT,
	// de_AT and then de are tried, and only the German catalogue exists.
	EXPECT_FALSE(InstallFirstTranslation(ours, "cadrolux_", LocaleNameList("C"), dir));
	ASSERT_TRUE(InstallFirstTranslation(ours, "cadrolux_", LocaleNameList("de_AT"), dir));
	EXPECT_EQ(ours.language(), "de");
	EXPECT_NE(CPUFeatures::tr("CPU features"), "CPU features");
	QCoreApplication::removeTranslator(&ours);
	// Removing the translator brings back the untranslated text, so no translation stays installed
	// for later tests.
	EXPECT_EQ(CPUFeatures::tr("CPU features"), "CPU features");
}

TEST(Startup, CpuFeatureDecoding) {
	const uint32_t ALL_EDX = (1u << 23) | (1u << 25) | (1u << 26);
	const uint32_t ALL_ECX = (1u << 0) | (1u << 9) | (1u << 19) | (1u << 20) | (1u << 28);
	const uint32_t ALL_EBX7 = (1u << 5) | (1u << 3) | (1u << 8);
	const struct {
		CPUFeatures::Registers regs;
		const char* list;
	} cases[] = {
		{{0, ALL_ECX, ALL_EDX, ALL_EBX7}, ""},
		{{13, ALL_ECX, ALL_EDX, ALL_EBX7}, " mmx sse sse2 sse3 ssse3 sse4_1 sse4_2 avx avx2 bmi1 bmi2"},
		// Leaf 7 is only read when the processor has it, even if leaf 1 reports AVX.
		{{6, ALL_ECX, ALL_EDX, ALL_EBX7}, " mmx sse sse2 sse3 ssse3 sse4_1 sse4_2 avx"},
		{{1, 1u << 9, 1u << 26, 0}, " sse2 ssse3"},
		{{7, 0, 0, 1u << 8}, " bmi2"},
	};
	// A first register of 0 gives an empty list. From 1 the second and third registers are
	// decoded, and from 7 the fourth one as well, as the cases for 6 and 7 show.
	for(const auto& c : cases)
		EXPECT_STREQ(CPUFeatures::Decode(c.regs), c.list) << c.list;
	// Decode leaves the static flags as its last call set them: the final case has bmi2 and no
	// avx2.
	EXPECT_FALSE(CPUFeatures::s_avx2);
	EXPECT_TRUE(CPUFeatures::s_bmi2);
	// Detect is called last so the flags are not left at the values of made-up registers.
	CPUFeatures::Detect();
}

TEST(Startup, IconsFromResources) {
	LoadIcons();
	const QIcon* state_icons[] = {&g_icon_cdx, &g_icon_cdx_idle, &g_icon_cdx_error, &g_icon_cdx_paused, &g_icon_cdx_recording};
	for(const QIcon* icon : state_icons) {
		ASSERT_FALSE(icon->isNull());
		EXPECT_EQ(icon->availableSizes().size(), 7);
	}
	EXPECT_FALSE(g_icon_record.isNull());
	EXPECT_TRUE(g_icon_microphone.isNull());
	// An unknown resource name gives a null icon, not an error.
	EXPECT_TRUE(LoadResourceIcon("no-such-icon").isNull());
}
