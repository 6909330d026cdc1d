#pragma once

#include <QString>

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

// Maps the values of one settings enumeration to the words stored in settings and profile files.
// There is one table per enumeration, EnumStrings<E>::SINGLETON, built during static initialisation
// and read-only afterwards (GUI thread and any other thread alike).
//
// The header that declares an enumeration also declares its table:
//     template<> const EnumStrings<E> EnumStrings<E>::SINGLETON;
// and exactly one .cpp file defines it:
//     template<> const EnumStrings<E> EnumStrings<E>::SINGLETON({{E_A, "a"}, {E_B, "b"}});
// Using EnumToString/StringToEnum with an enumeration that has no table fails at link time.
template<typename T>
class EnumStrings {

public:
	typedef std::pair<T, QString> Entry;

	static bool CompareFirst(const Entry& a, const Entry& b) { return a.first < b.first; }
	static bool CompareSecond(const Entry& a, const Entry& b) { return a.second < b.second; }

	static const EnumStrings SINGLETON;

private:
	std::vector<Entry> m_by_value, m_by_text;

public:
	EnumStrings(std::initializer_list<Entry> entries)
		: m_by_value(entries), m_by_text(entries) {
		std::sort(m_by_value.begin(), m_by_value.end(), CompareFirst);
		std::sort(m_by_text.begin(), m_by_text.end(), CompareSecond);
	}

	// The word of `value`, or an empty string when the table has no such value.
	QString ToString(T value) const {
		auto it = std::lower_bound(m_by_value.begin(), m_by_value.end(), Entry(value, QString()), CompareFirst);
		if(it == m_by_value.end() || it->first != value)
			return QString("");
		return it->second;
	}

	// The value whose word is exactly `text` (case-sensitive), or `fallback`.
	T ToEnum(const QString& text, T fallback) const {
		auto it = std::lower_bound(m_by_text.begin(), m_by_text.end(), Entry(fallback, text), CompareSecond);
		if(it == m_by_text.end() || it->second != text)
			return fallback;
		return it->first;
	}

};

template<typename T>
inline QString EnumToString(T value) {
	return EnumStrings<T>::SINGLETON.ToString(value);
}

template<typename T>
inline T StringToEnum(const QString& text, T fallback) {
	return EnumStrings<T>::SINGLETON.ToEnum(text, fallback);
}
