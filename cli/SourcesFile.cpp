#include "cli/SourcesFile.h"

#include "base/Failure.h"
#include "base/FileDescriptor.h"
#include "cli/HarvestCommand.h"
#include "cli/Message.h"
#include "lists/Lines.h"
#include "lists/ListFile.h"

#include <QFile>
#include <QStringList>

namespace quarrix {

bool readHarvestLines(const CommandLine& line, Lines& sites, std::vector<SourceKind>& kinds,
                      std::FILE* err)
{
    kinds.clear();
    if (line.sources.empty())
        return readSites(line.operands.front(), sites, err);
    const std::string name = inputName(line.sources);
    QString text;
    try {
        if (line.sources == "-") {
            FileDescriptor input = FileDescriptor::openInput(line.sources);
            text = readSitesText(input);
        } else {
            text = readSitesFile(QFile::decodeName(line.sources.c_str()));
        }
    } catch (const FileError& e) {
        tell(err, name, e.reason().toLocal8Bit().toStdString());
        return false;
    } catch (const Failure& f) {
        tell(err, f.what());
        return false;
    }
    std::vector<Source> sources;
    try {
        sources = parseSources(text);
    } catch (const Failure& f) {
        tell(err, name + ':' + f.stage(), f.reason());
        return false;
    }
    QStringList addresses;
    for (Source& s : sources) {
        addresses.push_back(s.address);
        kinds.push_back(std::move(s.kind));
    }
    // One address a line, each without a break of its own: the list reads them back as they are.
    sites.replaceAll(addresses.join(QStringLiteral("\r\n")));
    return true;
}

} // namespace quarrix
