// ostrel: the command-line tool. Parses arguments and hands over to the
// job functions of tool_jobs.h.
#include <CLI/CLI.hpp>
#include <fstream>
#include <iostream>

#include "tools/ostrel/content_job.h"
#include "tools/ostrel/fields_job.h"
#include "tools/ostrel/images_job.h"
#include "tools/ostrel/merge_job.h"
#include "tools/ostrel/pages_job.h"
#include "tools/ostrel/tool_jobs.h"

namespace {

constexpr const char* kVersion = "ostrel 0.1.0";

// --password-file keeps the password out of the process list; "-" reads
// it from standard input. Only the first line counts.
bool ReadPasswordFile(const std::string& path, std::string& out) {
  if (path.empty()) return true;
  std::string line;
  if (path == "-") {
    std::getline(std::cin, line);
  } else {
    std::ifstream in(path);
    if (!in) return false;
    std::getline(in, line);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  out = line;
  return true;
}

void AddPasswordOptions(CLI::App* cmd, std::string& password, std::string& passwordFile) {
  cmd->add_option("--password", password, "user or owner password of an encrypted file");
  cmd->add_option("--password-file", passwordFile,
                  "read the password from the first line of a file (- for standard input)");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ostrel_tool;
  CLI::App app{"ostrel: inspect, check and rewrite PDF files at the level of their objects"};
  app.set_version_flag("--version", kVersion);
  app.require_subcommand(1);

  std::string passwordFile;

  InfoOptions info;
  CLI::App* infoCmd = app.add_subcommand("info", "version, pages, objects and encryption of a file");
  AddPasswordOptions(infoCmd, info.password, passwordFile);
  infoCmd->add_flag("--json", info.json, "print one JSON object");
  infoCmd->add_option("FILE", info.file, "PDF file")->required();

  CheckOptions check;
  CLI::App* checkCmd =
      app.add_subcommand("check", "load every object and decode every stream of each file");
  AddPasswordOptions(checkCmd, check.password, passwordFile);
  checkCmd->add_option("--jobs", check.jobs, "files checked at a time")->check(CLI::Range(1, 256));
  checkCmd->add_flag("--json", check.json, "print a JSON array, one object per file");
  checkCmd->add_option("FILE", check.files, "PDF files")->required();

  ShowOptions show;
  CLI::App* showCmd = app.add_subcommand("show", "print one object in PDF syntax");
  AddPasswordOptions(showCmd, show.password, passwordFile);
  auto* raw = showCmd->add_flag("--raw", show.raw, "write the stream data as stored to stdout");
  showCmd->add_flag("--decoded", show.decoded, "write the decoded stream data to stdout")
      ->excludes(raw);
  showCmd->add_option("FILE", show.file, "PDF file")->required();
  showCmd->add_option("OBJ", show.object, "object number")->required()->check(CLI::PositiveNumber);

  RewriteOptions rw;
  CLI::App* rwCmd = app.add_subcommand("rewrite", "read IN and write it to OUT");
  AddPasswordOptions(rwCmd, rw.password, passwordFile);
  rwCmd->add_flag("--object-streams", rw.objectStreams, "pack objects into object streams");
  auto* decrypt = rwCmd->add_flag("--decrypt", rw.decrypt, "write the output unencrypted");
  auto* enc = rwCmd->add_option("--encrypt-rc4", rw.encryptRc4Bits, "encrypt with RC4 (40 or 128 bits)")
                  ->check(CLI::IsMember({40, 128}))
                  ->excludes(decrypt);
  auto* upw = rwCmd->add_option("--user-password", rw.userPassword, "user password for --encrypt-rc4");
  auto* opw = rwCmd->add_option("--owner-password", rw.ownerPassword, "owner password for --encrypt-rc4");
  upw->needs(enc);
  opw->needs(enc);
  auto* dec = rwCmd->add_flag("--decode-streams", rw.decodeStreams, "remove every filter that can be undone");
  rwCmd->add_flag("--compress-streams", rw.compressStreams, "compress unfiltered streams with Flate")
      ->excludes(dec);
  rwCmd->add_option("IN", rw.in, "input PDF")->required();
  rwCmd->add_option("OUT", rw.out, "output PDF")->required();

  ContentOptions content;
  CLI::App* contentCmd =
      app.add_subcommand("content", "print every operator of one page's content");
  AddPasswordOptions(contentCmd, content.password, passwordFile);
  contentCmd->add_flag("--json", content.json, "print one JSON object");
  contentCmd->add_option("FILE", content.file, "PDF file")->required();
  contentCmd->add_option("PAGE", content.page, "page number, from 1")
      ->required()
      ->check(CLI::PositiveNumber);

  ImagesOptions images;
  CLI::App* imagesCmd =
      app.add_subcommand("images", "write every image of every page as a PNG file into DIR");
  AddPasswordOptions(imagesCmd, images.password, passwordFile);
  imagesCmd->add_option("FILE", images.file, "PDF file")->required();
  imagesCmd->add_option("DIR", images.dir, "output directory (made when missing)")->required();

  PagesOptions pagesOpt;
  CLI::App* pagesCmd = app.add_subcommand("pages", "boxes, rotation, contents and resources of every page");
  AddPasswordOptions(pagesCmd, pagesOpt.password, passwordFile);
  pagesCmd->add_flag("--json", pagesOpt.json, "print one JSON object");
  pagesCmd->add_option("FILE", pagesOpt.file, "PDF file")->required();

  FieldsOptions fieldsOpt;
  CLI::App* fieldsCmd = app.add_subcommand("fields", "every field of the interactive form");
  AddPasswordOptions(fieldsCmd, fieldsOpt.password, passwordFile);
  fieldsCmd->add_flag("--json", fieldsOpt.json, "print one JSON object");
  fieldsCmd->add_option("FILE", fieldsOpt.file, "PDF file")->required();

  MergeOptions mergeOpt;
  CLI::App* mergeCmd = app.add_subcommand("merge", "the pages of every IN[:PAGES], in order, into OUT");
  AddPasswordOptions(mergeCmd, mergeOpt.password, passwordFile);
  mergeCmd->add_flag("--object-streams", mergeOpt.objectStreams, "pack objects into object streams");
  mergeCmd->add_option("OUT", mergeOpt.out, "output PDF")->required();
  mergeCmd->add_option("IN", mergeOpt.inputs, "input PDF, with :PAGES such as :1-3,5,8- (z or -1: last page)")
      ->required();

  SplitOptions splitOpt;
  CLI::App* splitCmd = app.add_subcommand("split", "IN in parts of N pages, named by OUTPATTERN (%d: part from 1)");
  AddPasswordOptions(splitCmd, splitOpt.password, passwordFile);
  splitCmd->add_option("--pages-per-file", splitOpt.pagesPerFile, "pages per part (default 1)")
      ->check(CLI::PositiveNumber);
  splitCmd->add_option("IN", splitOpt.in, "input PDF")->required();
  splitCmd->add_option("OUTPATTERN", splitOpt.pattern, "output name with %d, e.g. part-%03d.pdf")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }

  Streams s{std::cout, std::cerr};
  std::string* password = infoCmd->parsed()    ? &info.password
                          : checkCmd->parsed() ? &check.password
                          : showCmd->parsed()  ? &show.password
                          : contentCmd->parsed() ? &content.password
                          : imagesCmd->parsed()  ? &images.password
                          : pagesCmd->parsed()   ? &pagesOpt.password
                          : fieldsCmd->parsed()  ? &fieldsOpt.password
                          : mergeCmd->parsed()   ? &mergeOpt.password
                          : splitCmd->parsed()   ? &splitOpt.password
                                               : &rw.password;
  if (!ReadPasswordFile(passwordFile, *password)) {
    std::cerr << "ostrel: cannot read the password file " << passwordFile << "\n";
    return 2;
  }
  if (infoCmd->parsed()) return RunInfo(info, s);
  if (checkCmd->parsed()) return RunCheck(check, s);
  if (showCmd->parsed()) return RunShow(show, s);
  if (contentCmd->parsed()) return RunContent(content, s);
  if (imagesCmd->parsed()) return RunImages(images, s);
  if (pagesCmd->parsed()) return RunPages(pagesOpt, s);
  if (fieldsCmd->parsed()) return RunFields(fieldsOpt, s);
  if (mergeCmd->parsed()) return RunMerge(mergeOpt, s);
  if (splitCmd->parsed()) return RunSplit(splitOpt, s);
  return RunRewrite(rw, s);
}
