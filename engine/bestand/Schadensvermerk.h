#pragma once

#include "fs/Pfad.h"
#include "fs/system/Inhaltssumme.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tresor {

class Eintragszugriff;

// The note of damaged copies (".tresor-ix-beschaedigt.txt" in the target folder, beside the backup folders): the
// copies a check read whole and found of other content than their record's checksum (a block gone bad, a write to
// the medium since). The backup never reads old copies; without the note it would take such a copy as the version
// of a file that stayed unchanged in the source, run after run. With it, the next backup into the target copies
// those files again, and no record written since names a noted copy as a version.
//
// Form (version 1): UTF-8 text, one item per line, each line ended by "\n", fields separated by one blank.
//   tresor-ix-beschaedigt 1                                      the format and its version
//   Sicherung-2026-12-08--10-15-02 9b0c3a6e51d2f8a47c10e2b93d5f6a18 Briefe/a.txt
// A line per damaged copy: the backup folder that holds it, the content's checksum its record names (so a line
// never applies to another copy put under that name later), and its path relative to the source as the record writes
// it (escaped as there). Lines in byte order, each once. The check (and a restore that brings such a copy back)
// writes the note whole under a temporary name and renames it over the old one (lines already there kept, lines of
// backup folders no longer in the target dropped); a thinning that moves a noted copy into another backup folder adds
// the line of its new place.
//
// The note is untrusted like everything in a target: it is read up to Schadensvermerkgrenze bytes, a line that is
// not of this form (or torn at that limit) is ignored, and a note of another head is none. It only ever names copies
// to be taken as gone: a hostile note can make a run copy more, never less; no path is ever taken from it.
inline constexpr std::string_view Schadensvermerkname = ".tresor-ix-beschaedigt.txt";
// The most bytes of a note read or written: some tens of thousands of lines.
inline constexpr std::size_t Schadensvermerkgrenze = 4u << 20;

// A damaged copy: its backup folder, its path as in the record, the checksum the record names for it.
struct Schaden {
    std::string Ort;
    std::string Pfad;
    Inhaltssumme Inhalt;
};

class Schadensvermerk {
public:
    // The lines of `text` (a note's content) that are of the form above; none when its head is not.
    static Schadensvermerk Lies(std::string_view text);
    // The note of the target folder `ziel`: empty where there is none, or where it cannot be read (a note kept from
    // this user copies no more than none); with `streng` (for one who rewrites it) that failure throws FsFehler.
    static Schadensvermerk Lade(Eintragszugriff& zugriff, const Pfad& ziel, bool streng = false);

    // Adds the lines of `neue` (in any order) that are not there; a line that would make the note grow beyond its
    // limit is left out, the last ones in byte order first.
    void Vereinige(std::vector<Schaden> neue);
    // Drops the lines whose backup folder `behalten` does not keep.
    template <class F> void Behalte(F behalten) {
        std::erase_if(schaeden_, [&](const Schaden& s) { return !behalten(s.Ort); });
    }
    // Whether the note names the copy of `pfad` in `ort` with the checksum `inhalt`.
    [[nodiscard]] bool Nennt(std::string_view ort, std::string_view pfad, const Inhaltssumme& inhalt) const;
    // The checksums the note names for the copy of `pfad` in `ort` (with any).
    [[nodiscard]] std::vector<Inhaltssumme> Summen(std::string_view ort, std::string_view pfad) const;
    // Whether it names any copy in `ort`.
    [[nodiscard]] bool NenntOrt(std::string_view ort) const;
    [[nodiscard]] bool Leer() const { return schaeden_.empty(); }
    [[nodiscard]] std::size_t Anzahl() const { return schaeden_.size(); }
    // The note's text, in the form above.
    [[nodiscard]] std::string Text() const;

private:
    // Puts the lines in order, each once, within the limit.
    void Ordne();

    std::vector<Schaden> schaeden_; // in byte order of place, path and checksum, each once
};

} // namespace tresor
