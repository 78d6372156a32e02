// ostrel: the command-line tool. Parses arguments and hands over to the
// job functions of tool_jobs.h.
#include <CLI/CLI.hpp>
#include <fstream>
#include <iostream>

#include "ostrel_version.h"

#include "tools/ostrel/content_job.h"
#include "tools/ostrel/fields_job.h"
#include "tools/ostrel/fonts_job.h"
#include "tools/ostrel/encrypt_options.h"
#include "tools/ostrel/images_job.h"
#include "tools/ostrel/merge_job.h"
#include "tools/ostrel/pages_job.h"
#include "tools/ostrel/password_input.h"
#include "tools/ostrel/pdf_session.h"
#include "tools/ostrel/tool_jobs.h"

namespace {

// Sets up one CLI11 subcommand per job, with its options bound by reference to that job's own
// struct, and then runs the one the user named. Parsing fills the structs; after it the password
// files are read, the page number is converted and the encryption options are checked against each
// other, and only then is a job called. The structs and the helper strings live in main because
// CLI11 writes to them during the parse. Usage problems end the program before any job runs;
// otherwise the job's return value is the exit status.
constexpr const char* kVersion = "ostrel " OSTREL_VERSION_STRING;

// Reads a password file named on the command line into out; false after
// reporting why it could not be read.
bool ReadPasswordOption(const std::string& option, const std::string& path, std::string& out) {
  std::string why;
  // An empty path means the option was not given: that counts as success and leaves out as it was,
  // so the caller can run this for every option.
  if (path.empty() || ostrel_tool::ReadPasswordFile(path, out, why)) return true;
  ostrel_tool::ReportProblem(std::cerr, option + " " + path, why);
  return false;
}

// Decoded-bytes limits: sizes such as 100000, 64MB or 2GiB.
void AddDecodeLimitOptions(CLI::App* cmd, ostrel_tool::DecodeLimits& limits, bool total) {
  // The transform runs before the check, so PositiveNumber sees a plain byte count and refuses 0.
  // With false, KB and MB count in steps of 1024, which makes 64MB the same 67108864 bytes as
  // 64MiB.
  cmd->add_option("--max-decoded", limits.perStream,
                  "decoded bytes allowed per stream, for each of its filters (default 512MiB)")
      ->transform(CLI::AsSizeValue(false))
      ->check(CLI::PositiveNumber);
  // Without total the per-file limit has no option and keeps its default, as for show, which
  // prints a single object.
  if (total)
    cmd->add_option("--max-decoded-total", limits.perFile,
                    "decoded bytes allowed per file (default 4GiB)")
        ->transform(CLI::AsSizeValue(false))
        ->check(CLI::PositiveNumber);
}

// Each subcommand passes its own password but the same passwordFile. That works because only one
// subcommand can be given in a run; the file is read after parsing, when it is known whose
// password to fill.
void AddPasswordOptions(CLI::App* cmd, std::string& password, std::string& passwordFile) {
  cmd->add_option("--password", password, "user or owner password of an encrypted file");
  cmd->add_option("--password-file", passwordFile,
                  "read the password from the first line of a file (- for standard input; "
                  "at most 4096 bytes)");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ostrel_tool;
  CLI::App app{"ostrel: inspect, check and rewrite PDF files at the level of their objects"};
  app.set_version_flag("--version", kVersion);
  // Exactly one subcommand must be given. The password choice and the calls at the end of main
  // depend on this.
  app.require_subcommand(1);

  std::string passwordFile;

  InfoOptions info;
  CLI::App* infoCmd =
      app.add_subcommand("info", "version, pages, objects and encryption of a file");
  AddPasswordOptions(infoCmd, info.password, passwordFile);
  infoCmd->add_flag("--no-repair", info.noRepair,
                    "reject a file whose cross-reference data is damaged");
  infoCmd->add_flag("--json", info.json, "print one JSON object");
  infoCmd->add_option("FILE", info.file, "PDF file")->required();

  CheckOptions check;
  CLI::App* checkCmd =
      app.add_subcommand("check", "load every object and decode every stream of each file");
  AddPasswordOptions(checkCmd, check.password, passwordFile);
  checkCmd->add_flag("--no-repair", check.noRepair,
                     "reject a file whose cross-reference data is damaged");
  checkCmd->add_option("--jobs", check.jobs, "files checked at a time")->check(CLI::Range(1, 256));
  checkCmd
      ->add_option("--threads", check.threads,
                   "threads decoding one file's streams (default: the cores)")
      ->check(CLI::Range(1u, ostrel_tool_limit::kMaxThreads));
  checkCmd->add_flag("--json", check.json, "print a JSON array, one object per file");
  AddDecodeLimitOptions(checkCmd, check.limits, true);
  checkCmd->add_option("FILE", check.files, "PDF files")->required();

  ShowOptions show;
  CLI::App* showCmd = app.add_subcommand("show", "print one object in PDF syntax");
  AddPasswordOptions(showCmd, show.password, passwordFile);
  showCmd->add_flag("--no-repair", show.noRepair,
                    "reject a file whose cross-reference data is damaged");
  // Kept so that --decoded can exclude it: both write to standard output, and only one form of the
  // data can go there.
  auto* raw = showCmd->add_flag("--raw", show.raw, "write the stream data as stored to stdout");
  showCmd->add_flag("--decoded", show.decoded, "write the decoded stream data to stdout")
      ->excludes(raw);
  AddDecodeLimitOptions(showCmd, show.limits, false);
  showCmd->add_option("FILE", show.file, "PDF file")->required();
  // Kept as text because the word trailer is accepted as well as a number.
  showCmd->add_option("OBJ", show.object, "object number, or trailer")->required();

  RewriteOptions rw;
  CLI::App* rwCmd = app.add_subcommand("rewrite", "read IN and write it to OUT");
  AddPasswordOptions(rwCmd, rw.password, passwordFile);
  rwCmd->add_flag("--no-repair", rw.noRepair,
                  "reject a file whose cross-reference data is damaged");
  rwCmd->add_flag("--object-streams", rw.objectStreams, "pack objects into object streams");
  // Kept, like enc below, for the exclusions: at most one of --decrypt, --encrypt-rc4 and
  // --encrypt-aes can be given.
  auto* decrypt = rwCmd->add_flag("--decrypt", rw.decrypt, "write the output unencrypted");
  auto* enc =
      rwCmd->add_option("--encrypt-rc4", rw.encryptRc4Bits, "encrypt with RC4 (40 or 128 bits)")
          ->check(CLI::IsMember({40, 128}))
          ->excludes(decrypt);
  // These option pointers are used twice more, to exclude the matching file option and, after
  // parsing, to see whether a password was given without encryption.
  auto* upw = rwCmd->add_option("--user-password", rw.userPassword,
                                "user password for --encrypt-rc4 or --encrypt-aes");
  auto* opw = rwCmd->add_option("--owner-password", rw.ownerPassword,
                                "owner password for --encrypt-rc4 or --encrypt-aes");
  rwCmd->add_option("--encrypt-aes", rw.encryptAesBits, "encrypt with AES (128 or 256 bits)")
      ->check(CLI::IsMember({128, 256}))
      ->excludes(decrypt)
      ->excludes(enc);
  // Only the paths are stored during the parse; the passwords are read into rw afterwards.
  std::string userPasswordFile, ownerPasswordFile;
  auto* upf = rwCmd->add_option(
      "--user-password-file", userPasswordFile,
      "read the user password from the first line of a file (- for standard input)");
  auto* opf = rwCmd->add_option(
      "--owner-password-file", ownerPasswordFile,
      "read the owner password from the first line of a file (- for standard input)");
  rwCmd->add_option(
      "--permissions", rw.permissions,
      "what the encrypted file allows: a comma list of print, modify, copy, annotate, "
      "fill-forms, accessibility, assemble, print-high, or none (default: all)");
  // Either the password itself or a file holding it, not both, because both end up in the same
  // field.
  upw->excludes(upf);
  opw->excludes(opf);
  // Removing filters and adding compression contradict each other, so both compression flags below
  // exclude this one.
  auto* dec = rwCmd->add_flag("--decode-streams", rw.decodeStreams,
                              "undo every filter that gives plain bytes back (image codecs stay)");
  rwCmd
      ->add_flag("--compress-streams", rw.compressStreams,
                 "compress unfiltered streams with Flate where that makes them smaller")
      ->excludes(dec);
  rwCmd
      ->add_flag("--recompress-flate", rw.recompressFlate,
                 "inflate Flate-only streams and compress them again")
      ->excludes(dec);
  // Level 0, which in Flate means storing without compression, is outside the range.
  rwCmd
      ->add_option("--compression-level", rw.compressionLevel,
                   "Flate level for --compress-streams and --recompress-flate (default 9)")
      ->check(CLI::Range(1, 9));
  rwCmd
      ->add_option("--threads", rw.threads,
                   "threads compressing streams and object streams (default: the cores)")
      ->check(CLI::Range(1u, ostrel_tool_limit::kMaxThreads));
  // Positional arguments are filled in the order they are added here, so IN has to be added before
  // OUT.
  rwCmd->add_option("IN", rw.in, "input PDF")->required();
  rwCmd->add_option("OUT", rw.out, "output PDF (- for standard output)")->required();

  ContentOptions content;
  CLI::App* contentCmd =
      app.add_subcommand("content", "print every operator of one page's content");
  AddPasswordOptions(contentCmd, content.password, passwordFile);
  contentCmd->add_flag("--no-repair", content.noRepair,
                       "reject a file whose cross-reference data is damaged");
  contentCmd->add_flag("--json", content.json, "print one JSON object");
  contentCmd->add_option("FILE", content.file, "PDF file")->required();
  AddDecodeLimitOptions(contentCmd, content.limits, true);
  // Read as text and converted after the parse, so that a bad number is reported in the tool's own
  // words.
  std::string contentPage;
  contentCmd->add_option("PAGE", contentPage, "page number, from 1")->required();

  ImagesOptions images;
  CLI::App* imagesCmd =
      app.add_subcommand("images", "write every image of every page as a PNG file into DIR");
  AddPasswordOptions(imagesCmd, images.password, passwordFile);
  imagesCmd->add_flag("--no-repair", images.noRepair,
                      "reject a file whose cross-reference data is damaged");
  imagesCmd->add_option("FILE", images.file, "PDF file")->required();
  // Not checked here, since RunImages creates a missing directory and reports one it cannot use.
  imagesCmd->add_option("DIR", images.dir, "output directory (made when missing)")->required();

  PagesOptions pagesOpt;
  CLI::App* pagesCmd =
      app.add_subcommand("pages", "boxes, rotation, contents and resources of every page");
  AddPasswordOptions(pagesCmd, pagesOpt.password, passwordFile);
  pagesCmd->add_flag("--json", pagesOpt.json, "print one JSON object");
  pagesCmd->add_flag("--no-repair", pagesOpt.noRepair,
                     "reject a file whose cross-reference data is damaged");
  pagesCmd->add_option("FILE", pagesOpt.file, "PDF file")->required();

  FieldsOptions fieldsOpt;
  CLI::App* fieldsCmd = app.add_subcommand("fields", "every field of the interactive form");
  AddPasswordOptions(fieldsCmd, fieldsOpt.password, passwordFile);
  fieldsCmd->add_flag("--json", fieldsOpt.json, "print one JSON object");
  fieldsCmd->add_flag("--no-repair", fieldsOpt.noRepair,
                      "reject a file whose cross-reference data is damaged");
  fieldsCmd->add_option("FILE", fieldsOpt.file, "PDF file")->required();
  FontsOptions fonts;
  CLI::App* fontsCmd = app.add_subcommand("fonts", "list the fonts each page uses and check them");
  AddPasswordOptions(fontsCmd, fonts.password, passwordFile);
  fontsCmd->add_flag("--json", fonts.json, "print one JSON object");
  fontsCmd->add_flag("--no-repair", fonts.noRepair,
                     "reject a file whose cross-reference data is damaged");
  fontsCmd->add_option("FILE", fonts.file, "PDF file")->required();

  MergeOptions mergeOpt;
  CLI::App* mergeCmd =
      app.add_subcommand("merge", "the pages of every IN[:PAGES], in order, into OUT");
  // There is one password field for the whole merge, whatever the number of inputs.
  AddPasswordOptions(mergeCmd, mergeOpt.password, passwordFile);
  mergeCmd->add_flag("--object-streams", mergeOpt.objectStreams,
                     "pack objects into object streams");
  // OUT is added first because IN takes any number of values, and what follows the first argument
  // can then all be inputs.
  mergeCmd->add_option("OUT", mergeOpt.out, "output PDF")->required();
  mergeCmd
      ->add_option("IN", mergeOpt.inputs,
                   "input PDF, with :PAGES such as :1-3,5,8- (z or -1: last page)")
      ->required();

  SplitOptions splitOpt;
  CLI::App* splitCmd =
      app.add_subcommand("split", "IN in parts of N pages, named by OUTPATTERN (%d: part from 1)");
  AddPasswordOptions(splitCmd, splitOpt.password, passwordFile);
  splitCmd->add_option("--pages-per-file", splitOpt.pagesPerFile, "pages per part (default 1)")
      ->check(CLI::PositiveNumber);
  splitCmd->add_option("IN", splitOpt.in, "input PDF")->required();
  // The pattern holds a printf-style part number: part-%03d.pdf names the first part part-001.pdf.
  splitCmd->add_option("OUTPATTERN", splitOpt.pattern, "output name with %d, e.g. part-%03d.pdf")
      ->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 also throws for --help and --version. exit prints the text or the error and returns 0
    // for those two; its various error codes, such as 106 for a missing argument, all become 2.
    int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }

  Streams s{std::cout, std::cerr};
  // Picks the password field of the subcommand that was given. The last branch stands for rewrite
  // without testing it, so a new subcommand needs a branch here and a call at the end of main, or
  // it would be treated as rewrite.
  std::string* password = infoCmd->parsed()      ? &info.password
                          : checkCmd->parsed()   ? &check.password
                          : showCmd->parsed()    ? &show.password
                          : contentCmd->parsed() ? &content.password
                          : imagesCmd->parsed()  ? &images.password
                          : pagesCmd->parsed()   ? &pagesOpt.password
                          : fieldsCmd->parsed()  ? &fieldsOpt.password
                          : fontsCmd->parsed()   ? &fonts.password
                          : mergeCmd->parsed()   ? &mergeOpt.password
                          : splitCmd->parsed()   ? &splitOpt.password
                                                 : &rw.password;
  // Stops at the first file that cannot be read, which has been reported by then. For subcommands
  // other than rewrite the last two paths are empty and succeed at once. A password file is read
  // into the same field that --password fills.
  if (!ReadPasswordOption("--password-file", passwordFile, *password) ||
      !ReadPasswordOption("--user-password-file", userPasswordFile, rw.userPassword) ||
      !ReadPasswordOption("--owner-password-file", ownerPasswordFile, rw.ownerPassword)) {
    return kExitUsage;
  }
  if (contentCmd->parsed()) {
    uint64_t page = 0;
    std::string why;
    // The limit of UINT32_MAX makes the cast to 32 bits below lossless.
    if (!ParseNumberArgument(contentPage, "PAGE", UINT32_MAX, page, why)) {
      ReportProblem(std::cerr, "content", why);
      return kExitUsage;
    }
    content.page = (uint32_t)page;
  }
  if (rwCmd->parsed()) {
    // A size given on the command line is never 0, because IsMember admits only the listed ones,
    // so a nonzero field shows that encryption was asked for.
    bool encrypting = rw.encryptRc4Bits || rw.encryptAesBits;
    // get_option throws for a name it does not know, so this string has to match the one the
    // option was added with.
    for (auto* opt : {upw, opw, upf, opf, rwCmd->get_option("--permissions")}) {
      // Counts whether the option was given and not what it holds, so an empty password without
      // encryption is rejected too.
      if (opt->count() && !encrypting) {
        ReportProblem(std::cerr, "rewrite",
                      opt->get_name() + " needs --encrypt-rc4 or --encrypt-aes");
        return kExitUsage;
      }
    }
  }
  if (infoCmd->parsed()) return RunInfo(info, s);
  if (checkCmd->parsed()) return RunCheck(check, s);
  if (showCmd->parsed()) return RunShow(show, s);
  if (contentCmd->parsed()) return RunContent(content, s);
  if (imagesCmd->parsed()) return RunImages(images, s);
  if (pagesCmd->parsed()) return RunPages(pagesOpt, s);
  if (fieldsCmd->parsed()) return RunFields(fieldsOpt, s);
  if (fontsCmd->parsed()) return RunFonts(fonts, s);
  if (mergeCmd->parsed()) return RunMerge(mergeOpt, s);
  if (splitCmd->parsed()) return RunSplit(splitOpt, s);
  // Reached only for rewrite, the one subcommand not tested above.
  return RunRewrite(rw, s);
}
