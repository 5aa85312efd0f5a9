// The note of damaged copies (see Schadensvermerk.h).
#include "engine/bestand/Schadensvermerk.h"

#include "engine/bestand/Bestandsformat.h"
#include "engine/bestand/Sicherungsfolge.h"
#include "fs/FsFehler.h"
#include "fs/posix/Eintragszugriff.h"

#include <algorithm>
#include <iterator>
#include <tuple>

namespace tresor {

namespace {

constexpr std::string_view Kopf = "tresor-ix-beschaedigt 1\n";

auto Schluessel(std::string_view ort, std::string_view pfad, const Inhaltssumme& s) {
    return std::tuple(ort, pfad, s.Hoch, s.Tief);
}

auto Schluessel(const Schaden& s) {
    return Schluessel(s.Ort, s.Pfad, s.Inhalt);
}

bool Vor(const Schaden& a, const Schaden& b) {
    return Schluessel(a) < Schluessel(b);
}

std::size_t Zeilenlaenge(const Schaden& s) {
    return s.Ort.size() + 1 + 32 + 1 + Maskiere(s.Pfad).size() + 1;
}

} // namespace

Schadensvermerk Schadensvermerk::Lies(std::string_view text) {
    Schadensvermerk v;
    if (!text.starts_with(Kopf))
        return v;
    text.remove_prefix(Kopf.size());
    // Only whole lines: one torn at the end (by the limit, or a write cut short) counts for nothing.
    for (std::size_t ende = text.find('\n'); ende != std::string_view::npos; ende = text.find('\n')) {
        const std::string_view zeile = text.substr(0, ende);
        text.remove_prefix(ende + 1);
        const std::size_t a = zeile.find(' ');
        const std::size_t b = a == std::string_view::npos ? a : zeile.find(' ', a + 1);
        if (b == std::string_view::npos)
            continue;
        const std::string_view ort = zeile.substr(0, a);
        const auto summe = LiesInhaltssumme(zeile.substr(a + 1, b - a - 1));
        auto pfad = Demaskiere(zeile.substr(b + 1));
        if (!IstSicherungsordnername(ort) || !summe || !pfad || pfad->empty() || pfad->find('\0') != std::string::npos)
            continue;
        v.schaeden_.push_back({std::string(ort), std::move(*pfad), *summe});
    }
    v.Ordne();
    return v;
}

Schadensvermerk Schadensvermerk::Lade(Eintragszugriff& zugriff, const Pfad& ziel, bool streng) {
    try {
        auto datei = zugriff.OeffneDatei(Unterpfad(ziel, std::string(Schadensvermerkname)));
        if (!datei)
            return {};
        std::string text(std::min<std::uint64_t>(datei->Groesse(), Schadensvermerkgrenze), '\0');
        text.resize(datei->Lies(0, text.data(), text.size()));
        return Lies(text);
    } catch (const FsFehler&) {
        if (streng)
            throw;
        return {};
    }
}

void Schadensvermerk::Vereinige(std::vector<Schaden> neue) {
    schaeden_.insert(schaeden_.end(), std::make_move_iterator(neue.begin()), std::make_move_iterator(neue.end()));
    Ordne();
}

void Schadensvermerk::Ordne() {
    std::sort(schaeden_.begin(), schaeden_.end(), Vor);
    schaeden_.erase(std::unique(schaeden_.begin(), schaeden_.end(),
                                [](const Schaden& a, const Schaden& b) { return Schluessel(a) == Schluessel(b); }),
                    schaeden_.end());
    std::size_t laenge = Kopf.size();
    for (auto it = schaeden_.begin(); it != schaeden_.end(); ++it) {
        laenge += Zeilenlaenge(*it);
        if (laenge > Schadensvermerkgrenze) {
            schaeden_.erase(it, schaeden_.end());
            break;
        }
    }
}

bool Schadensvermerk::Nennt(std::string_view ort, std::string_view pfad, const Inhaltssumme& inhalt) const {
    const auto schluessel = Schluessel(ort, pfad, inhalt);
    const auto it = std::lower_bound(schaeden_.begin(), schaeden_.end(), schluessel,
                                     [](const Schaden& s, const auto& k) { return Schluessel(s) < k; });
    return it != schaeden_.end() && Schluessel(*it) == schluessel;
}

std::vector<Inhaltssumme> Schadensvermerk::Summen(std::string_view ort, std::string_view pfad) const {
    std::vector<Inhaltssumme> summen;
    auto it = std::lower_bound(schaeden_.begin(), schaeden_.end(), std::tuple(ort, pfad),
                               [](const Schaden& s, const auto& k) {
                                   return std::tuple(std::string_view(s.Ort), std::string_view(s.Pfad)) < k;
                               });
    for (; it != schaeden_.end() && it->Ort == ort && it->Pfad == pfad; ++it)
        summen.push_back(it->Inhalt);
    return summen;
}

bool Schadensvermerk::NenntOrt(std::string_view ort) const {
    const auto it = std::lower_bound(schaeden_.begin(), schaeden_.end(), ort,
                                     [](const Schaden& s, std::string_view o) { return s.Ort < o; });
    return it != schaeden_.end() && it->Ort == ort;
}

std::string Schadensvermerk::Text() const {
    std::string text(Kopf);
    for (const Schaden& s : schaeden_) {
        text += s.Ort;
        text += ' ';
        text += InhaltssummeText(s.Inhalt);
        text += ' ';
        MaskiereIn(text, s.Pfad);
        text += '\n';
    }
    return text;
}

} // namespace tresor
