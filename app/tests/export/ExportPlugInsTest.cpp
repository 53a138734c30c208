/*
 * Checks which export plug-in libraries loadExportPlugIns accepts from a folder, and how the
 * loaded plug-ins are then used. Each test builds private folders from copies of the built sample
 * libraries. It sets file and folder modes, owners and symbolic links, then counts what the loader
 * returns. The root-only tests also hand files to other users and chain links through folders of
 * differing trust. The remaining tests pass loaded plug-ins to insertPlugInsMenu and
 * exportImageToPlugIns, and read back the sample's recorded properties.
 */
#include "ExportPlugIns.h"

#include "ExportPlugIn.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <pwd.h>
#include <sys/stat.h>

using namespace glimmerbox;

namespace {

// The sample plug-ins as built: one with a menu item, one without, and a Qt plug-in
// that does not answer ExportPlugIn.
const QString kMenuPlugIn = QStringLiteral("SampleMenu.GlimmerboxExport");
const QString kPlainPlugIn = QStringLiteral("SamplePlain.GlimmerboxExport");
const QString kOtherPlugIn = QStringLiteral("SampleOther.GlimmerboxExport");

// APP_TEST_PLUGINS_DIR is a string literal joined to "/" at compile time, so it must be defined as
// a quoted path.
QString builtPlugIn(const QString& name) {
    return QStringLiteral(APP_TEST_PLUGINS_DIR "/") + name;
}

// A private folder of plug-ins, each a copy of a built sample (a copy is its own
// library, with its own plug-in object).
class PlugInFolder {
public:
    // Gives the fresh temporary folder a known mode that is neither group- nor world-writable, so
    // each case starts from a folder the loader should accept.
    PlugInFolder() { ::chmod(QFile::encodeName(path()).constData(), 0755); }
    QString path() const { return m_dir.path(); }

    // A failed ASSERT here returns only from this helper, not from the calling test, and the test
    // goes on with an incomplete folder. The default mode 0755 is one the loader is expected to
    // accept.
    void add(const QString& sample, const QString& name, mode_t mode = 0755) {
        const QString target = m_dir.filePath(name);
        ASSERT_TRUE(QFile::copy(builtPlugIn(sample), target)) << qPrintable(target);
        ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), mode), 0);
    }
    // Writes a file with the plug-in extension and an executable mode whose contents cannot be
    // loaded as a library.
    void addText(const QString& name) {
        QFile file(m_dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a library");
        file.close();
        ::chmod(QFile::encodeName(file.fileName()).constData(), 0755);
    }
    void setMode(mode_t mode) { ::chmod(QFile::encodeName(path()).constData(), mode); }

private:
    QTemporaryDir m_dir;
};

// The loader returns interface pointers, and the cross-cast reaches the sample's QObject side so
// its Q_PROPERTY values can be read.
QObject* object(ExportPlugIn* plugIn) {
    return dynamic_cast<QObject*>(plugIn);
}

TEST(ExportPlugInsTest, LoadsOnlyProtectedLibrariesThatAnswerTheInterface) {
    struct Entry {
        QString sample; // empty: a text file
        QString name;
        mode_t mode;
    };
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        mode_t folderMode;
        int loaded;
    };
    // Each case gives its entries, the folder mode applied after they are added, and how many
    // plug-ins must load. In the last case A (0777) is refused and B (0700 in a 0700 folder)
    // loads, so the count is 1.
    const Case cases[] = {
        {"one plug-in", {{kMenuPlugIn, "A.GlimmerboxExport", 0755}}, 0755, 1},
        {"hidden entry", {{kMenuPlugIn, ".A.GlimmerboxExport", 0755}}, 0755, 1},
        {"wrong-case extension", {{kMenuPlugIn, "A.glimmerboxexport", 0755}}, 0755, 0},
        {"other extension", {{kMenuPlugIn, "A.so", 0755}}, 0755, 0},
        {"extension inside the name", {{kMenuPlugIn, "A.GlimmerboxExport.so", 0755}}, 0755, 0},
        {"without our interface", {{kOtherPlugIn, "A.GlimmerboxExport", 0755}}, 0755, 0},
        {"not a library", {{QString(), "A.GlimmerboxExport", 0755}}, 0755, 0},
        {"group-writable file", {{kMenuPlugIn, "A.GlimmerboxExport", 0775}}, 0755, 0},
        {"world-writable file", {{kMenuPlugIn, "A.GlimmerboxExport", 0757}}, 0755, 0},
        {"group-writable folder", {{kMenuPlugIn, "A.GlimmerboxExport", 0755}}, 0775, 0},
        {"world-writable folder", {{kMenuPlugIn, "A.GlimmerboxExport", 0755}}, 01777, 0},
        {"refused one beside a good one",
         {{kMenuPlugIn, "A.GlimmerboxExport", 0777}, {kPlainPlugIn, "B.GlimmerboxExport", 0700}},
         0700,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlugInFolder folder;
        for (const Entry& entry : c.entries) {
            // An empty sample marks a text file rather than a copied library.
            if (entry.sample.isEmpty())
                folder.addText(entry.name);
            else
                folder.add(entry.sample, entry.name, entry.mode);
        }
        // The folder mode is set only after the entries are copied in, so modes such as 0700
        // cannot block the copies.
        folder.setMode(c.folderMode);
        const QList<ExportPlugIn*> plugIns = loadExportPlugIns(folder.path());
        EXPECT_EQ(plugIns.size(), c.loaded);
        // Returns the folder to owner-only access before QTemporaryDir removes it.
        folder.setMode(0700);
    }
}

// Whoever could change a folder on the way, or owns the library, could put other code
// in its place: such a plug-in is refused. A root-owned sticky folder above (as /tmp)
// is not such a folder.
TEST(ExportPlugInsTest, EveryFolderOnTheWayAndTheOwnerAreChecked) {
    // chown to uid 12345 and back to root is allowed only when running as root.
    ASSERT_EQ(::geteuid(), 0u) << "giving files to another user needs root";
    struct Case {
        const char* name;
        mode_t parentMode; // the folder that holds the plug-ins folder
        uid_t fileOwner;   // of the library
        uid_t parentOwner; // of the folder that holds the plug-ins folder
        bool throughLink;  // the entry links to the library in a folder of the parent
        int loaded;
    };
    const Case cases[] = {
        {"private parent", 0755, 0, 0, false, 1},
        {"root's sticky parent", 01777, 0, 0, false, 1},
        {"world-writable parent", 0777, 0, 0, false, 0},
        {"group-writable parent", 0775, 0, 0, false, 0},
        {"library of another user", 0755, 12345, 0, false, 0},
        {"parent of another user", 0755, 0, 12345, false, 0},
        {"link target below a world-writable parent", 0777, 0, 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh root per case keeps one case's owners and modes from leaking into the next.
        QTemporaryDir root;
        const QString parent = root.filePath(QStringLiteral("parent"));
        const QString plugIns = parent + QStringLiteral("/PlugIns");
        const QString elsewhere = root.filePath(QStringLiteral("elsewhere"));
        ASSERT_TRUE(QDir().mkpath(plugIns));
        QString library = plugIns + QStringLiteral("/A.GlimmerboxExport");
        // In the link case the library sits in parent/lib, and the folder scanned is
        // elsewhere/PlugIns, which holds only a link to it.
        if (c.throughLink) {
            // The plug-ins folder is safe; the library lies below the open parent.
            ASSERT_TRUE(QDir().mkpath(parent + QStringLiteral("/lib")));
            library = parent + QStringLiteral("/lib/A.GlimmerboxExport");
            ASSERT_TRUE(QDir().mkpath(elsewhere + QStringLiteral("/PlugIns")));
        }
        ASSERT_TRUE(QFile::copy(builtPlugIn(kMenuPlugIn), library));
        ASSERT_EQ(::chmod(QFile::encodeName(library).constData(), 0755), 0);
        // Ownership is set with group 0 so that only the owning user changes between cases.
        ASSERT_EQ(::chown(QFile::encodeName(library).constData(), c.fileOwner, 0), 0);
        ::chmod(QFile::encodeName(root.path()).constData(), 0755);
        ::chmod(QFile::encodeName(plugIns).constData(), 0755);
        // The parent mode and owner are set after all copies, since a parent owned by another user
        // or with a restricted mode could block later steps.
        ASSERT_EQ(::chmod(QFile::encodeName(parent).constData(), c.parentMode), 0);
        ASSERT_EQ(::chown(QFile::encodeName(parent).constData(), c.parentOwner, 0), 0);
        QString folder = plugIns;
        if (c.throughLink) {
            folder = elsewhere + QStringLiteral("/PlugIns");
            ::chmod(QFile::encodeName(elsewhere).constData(), 0755);
            ::chmod(QFile::encodeName(folder).constData(), 0755);
            // QFile::link creates the entry as a symbolic link at the second path pointing at the
            // library, so the loader must resolve it to find the open parent above the library.
            ASSERT_TRUE(QFile::link(library, folder + QStringLiteral("/A.GlimmerboxExport")));
        }
        EXPECT_EQ(loadExportPlugIns(folder).size(), c.loaded);
    }
}

// A second local user made for the test (useradd), removed with the object.
class OtherUser {
public:
    // The process id in the name keeps concurrent test runs from colliding on one account.
    OtherUser() : m_name(QStringLiteral("gbtest%1").arg(::getpid())) {
        if (QProcess::execute(QStringLiteral("/usr/sbin/useradd"),
                              {QStringLiteral("--system"), QStringLiteral("--user-group"),
                               QStringLiteral("--no-create-home"), QStringLiteral("--shell"),
                               QStringLiteral("/usr/sbin/nologin"), m_name}) != 0)
            return;
        m_made = true;
        // If the account cannot be looked up, m_uid stays 0 and made() reports failure, so the
        // test never treats root as the other user.
        if (const passwd* entry = ::getpwnam(m_name.toLocal8Bit().constData()))
            m_uid = entry->pw_uid;
    }
    ~OtherUser() {
        if (m_made)
            QProcess::execute(QStringLiteral("/usr/sbin/userdel"), {m_name});
    }
    OtherUser(const OtherUser&) = delete;
    OtherUser& operator=(const OtherUser&) = delete;

    // Requires a non-zero uid, so a lookup that fell back to root cannot pass as a second user.
    bool made() const { return m_made && m_uid != 0; }
    uid_t uid() const { return m_uid; }

private:
    QString m_name;
    uid_t m_uid = 0;
    bool m_made = false;
};

// The entry in the user's plug-in folder is a link to a link elsewhere, which leads on to
// a library in a safe folder. Whoever can change a folder or a link on that way can swap
// the library for their own between the check and the load: every folder passed through
// and every link followed is checked, not only the first and the last folder.
TEST(ExportPlugInsTest, EveryFolderAndLinkOfALinkChainIsChecked) {
    ASSERT_EQ(::geteuid(), 0u) << "making a second user needs root";
    OtherUser other;
    // Aborting here skips every case, since cases with another owner would otherwise run with uid
    // 0.
    ASSERT_TRUE(other.made());
    enum Middle {
        kRootsFolder,        // 0755, root's
        kOthersFolder,       // 0755, the other user's
        kGroupWritable,      // 0775, root's
        kRootsStickyFolder,  // 01777, root's: its entries can be replaced only by their owners
        kOthersLinkInSticky, // 01777, root's, the middle link the other user's
        kOthersFolderInLink, // the middle link's text passes through a link of the other user
    };
    struct Case {
        const char* name;
        Middle middle;
        int loaded;
    };
    const Case cases[] = {
        {"chain through root's own folder", kRootsFolder, 1},
        {"chain through a root-owned sticky folder", kRootsStickyFolder, 1},
        {"middle folder of another user", kOthersFolder, 0},
        {"group-writable middle folder", kGroupWritable, 0},
        {"another user's link in a sticky folder", kOthersLinkInSticky, 0},
        {"link text through another user's link", kOthersFolderInLink, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        ::chmod(QFile::encodeName(root.path()).constData(), 0755);
        const QString plugIns = root.filePath(QStringLiteral("PlugIns"));
        const QString middle = root.filePath(QStringLiteral("middle"));
        const QString safe = root.filePath(QStringLiteral("safe"));
        for (const QString& folder : {plugIns, middle, safe}) {
            ASSERT_TRUE(QDir().mkpath(folder));
            ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
        }
        const QString library = safe + QStringLiteral("/Real.GlimmerboxExport");
        ASSERT_TRUE(QFile::copy(builtPlugIn(kMenuPlugIn), library));
        ASSERT_EQ(::chmod(QFile::encodeName(library).constData(), 0755), 0);

        const QString middleLink = middle + QStringLiteral("/Middle.GlimmerboxExport");
        // The chain is PlugIns/Name -> middle/Middle -> safe/Real, and only middle or the links
        // change between cases.
        ASSERT_TRUE(QFile::link(library, middleLink));
        const QByteArray middleName = QFile::encodeName(middle);
        QString entryTarget = middleLink;
        switch (c.middle) {
        case kRootsFolder:
            break;
        case kOthersFolder:
            ASSERT_EQ(::chown(middleName.constData(), other.uid(), other.uid()), 0);
            break;
        case kGroupWritable:
            ASSERT_EQ(::chmod(middleName.constData(), 0775), 0);
            break;
        case kRootsStickyFolder:
            ASSERT_EQ(::chmod(middleName.constData(), 01777), 0);
            break;
        case kOthersLinkInSticky:
            ASSERT_EQ(::chmod(middleName.constData(), 01777), 0);
            // lchown changes the owner of the link itself, not of the library it points to.
            ASSERT_EQ(::lchown(QFile::encodeName(middleLink).constData(), other.uid(), other.uid()),
                      0);
            break;
        case kOthersFolderInLink: {
            // root/via -> middle, a link that the other user owns.
            const QString via = root.filePath(QStringLiteral("via"));
            ASSERT_TRUE(QFile::link(middle, via));
            ASSERT_EQ(::lchown(QFile::encodeName(via).constData(), other.uid(), other.uid()), 0);
            // The entry's target text now runs through via, so resolving it follows a link owned
            // by the other user before reaching middle.
            entryTarget = via + QStringLiteral("/Middle.GlimmerboxExport");
            break;
        }
        }
        ASSERT_TRUE(QFile::link(entryTarget, plugIns + QStringLiteral("/Name.GlimmerboxExport")));
        // Only the chains through root's own folder or root's sticky folder with a root-owned link
        // are expected to load.
        EXPECT_EQ(loadExportPlugIns(plugIns).size(), c.loaded);
        ::chmod(middleName.constData(), 0755);
    }
}

// A folder that does not exist is expected to yield an empty list rather than an error.
TEST(ExportPlugInsTest, MissingFolderGivesNoPlugIns) {
    QTemporaryDir root;
    EXPECT_TRUE(loadExportPlugIns(root.filePath(QStringLiteral("none"))).isEmpty());
}

TEST(ExportPlugInsTest, LinkToAWritableLibraryIsRefused) {
    PlugInFolder writable;
    writable.add(kMenuPlugIn, QStringLiteral("Real.GlimmerboxExport"), 0755);
    // The link's own folder keeps a mode the loader accepts, and only the folder holding the real
    // library is world-writable, which the loader is expected to find by following the link.
    writable.setMode(0777);
    PlugInFolder folder;
    ASSERT_TRUE(QFile::link(writable.path() + QStringLiteral("/Real.GlimmerboxExport"),
                            folder.path() + QStringLiteral("/Link.GlimmerboxExport")));
    EXPECT_TRUE(loadExportPlugIns(folder.path()).isEmpty());
    writable.setMode(0700);
}

// Seven menus are added, and the plug-in menu goes in at index 5. "Menu 4" stays at 4, "Plug-Ins"
// is at 5 and "Menu 5" moves to 6, for 8 entries. The plain sample gives no menu item, so the menu
// holds one action. Each plug-in is asked for its item exactly once.
TEST(ExportPlugInsTest, TwoPlugInsGiveOneMenuAtIndexFive) {
    PlugInFolder folder;
    folder.add(kPlainPlugIn, QStringLiteral("1-Plain.GlimmerboxExport"));
    folder.add(kMenuPlugIn, QStringLiteral("2-Menu.GlimmerboxExport"));
    const QList<ExportPlugIn*> plugIns = loadExportPlugIns(folder.path());
    ASSERT_EQ(plugIns.size(), 2);

    QMenuBar bar;
    for (int i = 0; i < 7; ++i)
        bar.addMenu(QStringLiteral("Menu %1").arg(i));
    QMenu* menu = insertPlugInsMenu(bar, plugIns);
    ASSERT_NE(menu, nullptr);
    const QList<QAction*> entries = bar.actions();
    ASSERT_EQ(entries.size(), 8);
    EXPECT_EQ(entries[4]->text(), QStringLiteral("Menu 4"));
    EXPECT_EQ(entries[5]->text(), QStringLiteral("Plug-Ins"));
    EXPECT_EQ(entries[5]->menu(), menu);
    EXPECT_EQ(entries[6]->text(), QStringLiteral("Menu 5"));
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Send to Sample"));
    // The checks do not depend on load order, since both plug-ins must report one request.
    EXPECT_EQ(object(plugIns[0])->property("menuItemRequests").toInt(), 1);
    EXPECT_EQ(object(plugIns[1])->property("menuItemRequests").toInt(), 1);

    // With a short menu bar the menu goes at its end.
    QMenuBar shortBar;
    shortBar.addMenu(QStringLiteral("File"));
    ASSERT_NE(insertPlugInsMenu(shortBar, plugIns), nullptr);
    ASSERT_EQ(shortBar.actions().size(), 2);
    EXPECT_EQ(shortBar.actions()[1]->text(), QStringLiteral("Plug-Ins"));
}

TEST(ExportPlugInsTest, NoMenuItemLeavesTheMenuBarAlone) {
    PlugInFolder folder;
    folder.add(kPlainPlugIn, QStringLiteral("Plain.GlimmerboxExport"));
    const QList<ExportPlugIn*> plugIns = loadExportPlugIns(folder.path());
    ASSERT_EQ(plugIns.size(), 1);
    QMenuBar bar;
    for (int i = 0; i < 6; ++i)
        bar.addMenu(QStringLiteral("Menu %1").arg(i));
    // With no plug-in offering an item, no menu is made and the bar keeps its 6 entries. An empty
    // plug-in list likewise yields nullptr.
    EXPECT_EQ(insertPlugInsMenu(bar, plugIns), nullptr);
    EXPECT_EQ(bar.actions().size(), 6);
    EXPECT_EQ(insertPlugInsMenu(bar, {}), nullptr);
}

TEST(ExportPlugInsTest, SavedFileIsHandedToEveryPlugInOnceAndMissingOneToNone) {
    PlugInFolder folder;
    folder.add(kMenuPlugIn, QStringLiteral("A.GlimmerboxExport"));
    folder.add(kPlainPlugIn, QStringLiteral("B.GlimmerboxExport"));
    const QList<ExportPlugIn*> plugIns = loadExportPlugIns(folder.path());
    ASSERT_EQ(plugIns.size(), 2);

    QTemporaryDir files;
    // The space in the file name checks that the plug-ins receive the same URL form that
    // QUrl::fromLocalFile gives.
    const QString saved = files.filePath(QStringLiteral("DSC 0001.nef"));
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The missing file is exported first, so a list holding only the saved URL shows it was
    // skipped and the saved file was delivered once to each plug-in.
    exportImageToPlugIns(plugIns, files.filePath(QStringLiteral("missing.nef")));
    exportImageToPlugIns(plugIns, saved);
    for (ExportPlugIn* plugIn : plugIns) {
        EXPECT_EQ(object(plugIn)->property("exportedURLs").toStringList(),
                  QStringList{QUrl::fromLocalFile(saved).toString()});
    }
}

} // namespace
