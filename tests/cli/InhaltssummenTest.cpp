// A copy whose content changed on the target since its backup (a block gone bad, a write to the stick) while it
// kept its size and time: the check and the restore tell it by the content's checksum in the record, the restore
// brings it back all the same and names it, and it never replaces a file that is there. The check notes such a copy
// in the target, and the next backup copies the file again; a note that names no such copy changes nothing.
#include "engine/wiederherstellung/Rueckholauftrag.h"
#include "engine/wiederherstellung/Wiederherstellung.h"
#include "tests/cli/Wiederherstellungstest.h"

#include <unistd.h>

#include <cerrno>

namespace tresor::test {
namespace {

struct Kopienfall {
    const char* name;
    const char* datei;     // in the folder "ordner"
    std::streamoff stelle; // of the byte changed in its copy; -1: none
    bool form3;            // the record has no checksums
};

class VeraenderteKopie : public Wiederherstellungstest, public ::testing::WithParamInterface<Kopienfall> {};

TEST_P(VeraenderteKopie, WirdGeprueftUndWiederhergestelltUndGenannt) {
    const Kopienfall& f = GetParam();
    Schreibe(Q() / "a.txt", "bleibt wie es ist");
    Schreibe(Q() / "ordner" / "b.txt", "ein Foto mit einem Block");
    // Sparse: a hole, five bytes, a hole.
    Schreibe(Q() / "ordner" / "l.bin", "");
    fs::resize_file(Q() / "ordner" / "l.bin", 300000);
    Ueberschreibe(Q() / "ordner" / "l.bin", 200000, "mitte");
    const std::string stand = Sichere();
    MitSummen(Sicherungsordner(stand), f.form3);
    const fs::path kopie = Sicherungsordner(stand) / "Daten" / "ordner" / f.datei;
    const auto zeit = fs::last_write_time(kopie);
    if (f.stelle >= 0) {
        Ueberschreibe(kopie, f.stelle, "#");
        fs::last_write_time(kopie, zeit);
    }
    const bool genannt = f.stelle >= 0 && !f.form3;
    const std::string grund = std::string(f.datei) + ": der Inhalt der Kopie in Sicherung-" + stand + " weicht";

    EXPECT_EQ(Pruefen(stand), genannt ? 1 : 0) << fehler.str();
    EXPECT_EQ(fehler.str().find("Beschädigt: ordner/" + grund) != std::string::npos, genannt) << fehler.str();
    EXPECT_EQ(aus.str().find("ist vollständig wiederherstellbar") != std::string::npos, !genannt) << aus.str();
    // The closing line counts it as damaged, not as missing.
    EXPECT_EQ(fehler.str().find("ist nicht vollständig wiederherstellbar: 1 Datei ist beschädigt.\n") !=
                  std::string::npos,
              genannt)
        << fehler.str();
    // The check and the restore each note the damaged copy in the target.
    const fs::path vermerk = temp / "D" / "Backup" / ".tresor-ix-beschaedigt.txt";
    EXPECT_EQ(fs::exists(vermerk), genannt);
    fs::remove(vermerk);
    fehler.str("");
    const fs::path nach = temp / "C" / "wieder";
    EXPECT_EQ(Wiederherstellen(stand, nach), genannt ? 1 : 0) << fehler.str();
    EXPECT_EQ(fs::exists(vermerk), genannt);
    EXPECT_EQ(fehler.str().find("Wiederhergestellt, aber beschädigt: ordner/" + std::string(f.datei) +
                                " (der Inhalt der Kopie in Sicherung-" + stand) != std::string::npos,
              genannt)
        << fehler.str();
    // Everything comes back, the changed content too; that one without the recorded time.
    EXPECT_EQ(LiesDatei(nach / "a.txt"), "bleibt wie es ist");
    EXPECT_EQ(LiesDatei(nach / "ordner" / f.datei), LiesDatei(kopie));
    EXPECT_EQ(fs::last_write_time(nach / "ordner" / f.datei) == zeit, !genannt);
}

INSTANTIATE_TEST_SUITE_P(Inhalt, VeraenderteKopie,
                         ::testing::Values(Kopienfall{"Unberuehrt", "b.txt", -1, false},
                                           Kopienfall{"EinByteAnders", "b.txt", 4, false},
                                           Kopienfall{"Form3EinByteAnders", "b.txt", 4, true},
                                           Kopienfall{"LueckenhaftUnberuehrt", "l.bin", -1, false},
                                           Kopienfall{"LueckenhaftEinByteAnders", "l.bin", 200002, false},
                                           Kopienfall{"LueckenhaftImLoch", "l.bin", 1000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Changes a byte of the copy in place, its size and time kept, as a block gone bad does.
void Verderbe(const fs::path& kopie, std::streamoff stelle) {
    const auto zeit = fs::last_write_time(kopie);
    Ueberschreibe(kopie, stelle, "#");
    fs::last_write_time(kopie, zeit);
}

struct Vermerkfall {
    const char* name;
    // The note put into the target instead of a check's ("" for the check's own); SUMME stands for the checksum
    // of the copy's content as backed up, ORT for its backup folder.
    std::string vermerk;
    bool erneut;            // the next backup copies ordner/b.txt again
    bool scheitert = false; // and that copy fails: the new point names no version of it
};

class Vermerk : public Wiederherstellungstest, public ::testing::WithParamInterface<Vermerkfall> {};

TEST_P(Vermerk, LaesstDieNaechsteSicherungKopieren) {
    const Vermerkfall& f = GetParam();
    Schreibe(Q() / "a.txt", "bleibt");
    Schreibe(Q() / "ordner" / "b.txt", "ein Foto mit einem Block");
    const std::string stand = Sichere();
    const std::string ort = "Sicherung-" + stand;
    const fs::path kopie = Sicherungsordner(stand) / "Daten" / "ordner" / "b.txt";
    const std::string summe = SummeVon(kopie);
    Verderbe(kopie, 4);
    const fs::path vermerk = temp / "D" / "Backup" / ".tresor-ix-beschaedigt.txt";
    if (f.vermerk.empty()) {
        EXPECT_EQ(Pruefen(stand), 1);
        EXPECT_NE(fehler.str().find("Beschädigt: ordner/b.txt: der Inhalt der Kopie in " + ort +
                                    " weicht vom "
                                    "gesicherten ab\nDie nächste Sicherung in dieses Ziel kopiert die beschädigten "
                                    "Dateien erneut.\n"),
                  std::string::npos)
            << fehler.str();
        EXPECT_EQ(LiesDatei(vermerk), "tresor-ix-beschaedigt 1\n" + ort + " " + summe + " ordner/b.txt\n");
    } else {
        std::string text = f.vermerk;
        for (const auto& [platz, wert] : {std::pair<std::string, std::string>{"SUMME", summe}, {"ORT", ort}})
            for (std::size_t i = 0; (i = text.find(platz, i)) != std::string::npos;)
                text.replace(i, platz.size(), wert);
        Schreibe(vermerk, text);
    }
    aus.str("");
    EXPECT_EQ(SichereMit([&](Dateisystemhuelle& h) {
                  h.vorher = [&](const std::string& zeile) {
                      if (f.scheitert && zeile.starts_with("Copy C:\\Daten\\ordner\\b.txt "))
                          throw FsFehler("Copy", "C:\\Daten\\ordner\\b.txt", std::make_error_code(std::errc::io_error));
                  };
              }),
              f.scheitert ? 1 : 0)
        << fehler.str();
    char neu[32];
    std::snprintf(neu, sizeof neu, "2026-03-14--09-00-%02d", uhr.sekunde);
    ASSERT_EQ(fs::exists(Sicherungsordner(neu)), f.erneut) << aus.str();
    if (f.scheitert) {
        EXPECT_NE(LiesDatei(Sicherungsordner(neu) / "tresor-ix-bestand.txt").find("\nD fehlt "), std::string::npos);
    }
    if (!f.erneut || f.scheitert)
        return;
    // Only the damaged copy's file is copied; the newest point checks clean and restores what the source holds.
    EXPECT_EQ(LiesDatei(Sicherungsordner(neu) / "Daten" / "ordner" / "b.txt"), "ein Foto mit einem Block");
    EXPECT_FALSE(fs::exists(Sicherungsordner(neu) / "Daten" / "a.txt"));
    fehler.str("");
    EXPECT_EQ(Pruefen(neu), 0) << fehler.str();
    EXPECT_EQ(Wiederherstellen(neu, temp / "C" / "wieder"), 0) << fehler.str();
    EXPECT_EQ(LiesDatei(temp / "C" / "wieder" / "ordner" / "b.txt"), "ein Foto mit einem Block");
}

INSTANTIATE_TEST_SUITE_P(
    Beschaedigt, Vermerk,
    ::testing::Values(Vermerkfall{"VonDerPruefung", "", true},
                      Vermerkfall{"VonHand", "tresor-ix-beschaedigt 1\nORT SUMME ordner/b.txt\n", true},
                      Vermerkfall{"KopieScheitert", "", true, true},
                      // Garbage, a line outside the target, a torn last line naming the very copy: nothing applies.
                      Vermerkfall{"Muell",
                                  "tresor-ix-beschaedigt 1\n\x01\xff Müll\nORT SUMME\n../x SUMME ordner/b.txt\nORT "
                                  "SUMME ordner/b%2.txt\nORT SUMME ordner/b.txt",
                                  false},
                      Vermerkfall{"AndereSumme",
                                  "tresor-ix-beschaedigt 1\nORT 0123456789abcdef0123456789abcdef ordner/b.txt\n",
                                  false},
                      Vermerkfall{"AndererKopf", "tresor-ix-beschaedigt 2\nORT SUMME ordner/b.txt\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A thinning that moves a noted copy into the point that stays carries its note along.
TEST_F(Wiederherstellungstest, ANotedCopyMovedByAThinningIsStillCopiedAgain) {
    Schreibe(Q() / "b.txt", "gesichert");
    Schreibe(Q() / "a.txt", "eins");
    const std::string erster = Sichere();
    Schreibe(Q() / "a.txt", "zwei");
    const std::string zweiter = Sichere();
    Verderbe(Sicherungsordner(erster) / "Daten" / "b.txt", 0);
    EXPECT_EQ(Pruefen(zweiter), 1);
    ASSERT_EQ(Rufe({"--aufraeumen", "--ziel", "D:\\Backup", "--quelle", "C:\\Daten", "--behalte-letzte", "1"}), 0)
        << fehler.str();
    ASSERT_FALSE(fs::exists(Sicherungsordner(erster)));
    const std::string dritter = Sichere();
    EXPECT_EQ(LiesDatei(Sicherungsordner(dritter) / "Daten" / "b.txt"), "gesichert");
}

struct Ersetzfall {
    const char* name;
    bool vorher;   // the copy's first byte changed before the restore
    bool waehrend; // changed as the restore begins to copy it: a block that reads one way, then another
    bool einzeln;  // each copy flushed by itself, by its name, on a thread, as on a share
    bool lang;     // a name of 250 bytes: the one with the date beside it is shortened
};

class ErsetzenAmUrsprung : public Wiederherstellungstest, public ::testing::WithParamInterface<Ersetzfall> {};

TEST_P(ErsetzenAmUrsprung, ACopyGoneBadNeverReplacesTheFileThere) {
    const Ersetzfall& f = GetParam();
    const std::string name = f.lang ? std::string(246, 'x') + ".txt" : "b.txt";
    Schreibe(Q() / name, "gesichert");
    const std::string stand = Sichere();
    MitSummen(Sicherungsordner(stand), false);
    const fs::path kopie = Sicherungsordner(stand) / "Daten" / name;
    auto verderbe = [kopie] { Verderbe(kopie, 0); };
    if (f.vorher)
        verderbe();
    Schreibe(Q() / name, "heute");
    Wiederherstellung w(
        laufwerke,
        [&]() -> std::unique_ptr<Dateisystem> {
            Rueckschreibflush einzeln;
            if (f.einzeln)
                einzeln = [](int fd) { return ::fsync(fd) == 0 ? 0 : errno; };
            auto h = std::make_unique<Dateisystemhuelle>(
                ErzeugePosixDateisystem(laufwerke, {}, {}, {}, {}, std::move(einzeln)), nullptr);
            if (f.waehrend)
                h->vorher = [verderbe](const std::string& zeile) {
                    if (zeile.starts_with("Copy "))
                        verderbe();
                };
            return h;
        },
        aus, fehler);
    Rueckholauftrag a;
    a.Ziel = "D:\\Backup";
    a.Quelle = "C:\\Daten";
    a.Stand = stand;
    a.Frage = [](const Konflikt&) { return Konfliktantwort{Konfliktwahl::Ersetzen, true}; };
    const bool schlecht = f.vorher || f.waehrend;
    EXPECT_EQ(w.Zurueckholen(a), schlecht ? Befund::Probleme : Befund::Vollstaendig) << fehler.str();
    EXPECT_EQ(LiesDatei(Q() / name), schlecht ? "heute" : "gesichert");
    EXPECT_EQ(fs::exists(Q() / DatierterName(name, stand)), schlecht);
    if (schlecht) {
        EXPECT_EQ(LiesDatei(Q() / DatierterName(name, stand)), "#esichert");
    }
    EXPECT_EQ(w.Bericht().Ersetzt, schlecht ? 0L : 1L);
    EXPECT_EQ(fehler.str().find("Nicht dauerhaft"), std::string::npos) << fehler.str();
    EXPECT_EQ(fehler.str().find("Nicht ersetzt: " + name + ": der Inhalt der Kopie in") != std::string::npos, schlecht)
        << fehler.str();
}

INSTANTIATE_TEST_SUITE_P(Inhalt, ErsetzenAmUrsprung,
                         ::testing::Values(Ersetzfall{"Unberuehrt", false, false, false, false},
                                           Ersetzfall{"UnberuehrtEinzelnGeflusht", false, false, true, false},
                                           Ersetzfall{"UnberuehrtLangerName", false, false, false, true},
                                           Ersetzfall{"VorherVeraendert", true, false, false, false},
                                           Ersetzfall{"LangerNameVorherVeraendert", true, false, false, true},
                                           Ersetzfall{"BeimKopierenVeraendert", false, true, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Wiederherstellungstest, ANameOfAHardLinkGroupNeverSharesACopyGoneBadUnnamed) {
    Schreibe(Q() / "a.txt", "ein Inhalt");
    fs::create_hard_link(Q() / "a.txt", Q() / "b.txt");
    const std::string stand = Sichere();
    MitSummen(Sicherungsordner(stand), false);
    Ueberschreibe(Sicherungsordner(stand) / "Daten" / "a.txt", 0, "E");
    const fs::path nach = temp / "C" / "wieder";
    EXPECT_EQ(Wiederherstellen(stand, nach), 1) << fehler.str();
    EXPECT_NE(fehler.str().find("Wiederhergestellt, aber beschädigt: a.txt ("), std::string::npos) << fehler.str();
    // b.txt holds the content backed up, or is named as well.
    EXPECT_TRUE(LiesDatei(nach / "b.txt") == "ein Inhalt" ||
                fehler.str().find("Wiederhergestellt, aber beschädigt: b.txt (") != std::string::npos)
        << fehler.str();
}

} // namespace
} // namespace tresor::test
