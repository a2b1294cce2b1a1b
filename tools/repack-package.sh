#!/usr/bin/env bash
# Rewrites a package that cpack made so that its bytes depend on the
# sources alone: the same commit gives the same file, whoever builds it,
# where and when. CPack's own archives carry the time of the build, the
# order in which the file system lists the staged files, the modes the
# builder's umask gave the folders, and in the .deb's ar members that
# umask and the time again. Here every member is written anew:
#
#   every archive  members sorted by name; the time of each the commit's
#                  (EPOCH, SOURCE_DATE_EPOCH); owner and group 0, named
#                  root; mode 0755 for folders and programs, 0644 for the
#                  rest
#   gzip           no name and no time in the header (gzip -9n)
#   .deb           control.tar.gz and data.tar.gz rewritten so, in the
#                  order dpkg needs, in an ar archive with deterministic
#                  headers (ar D: time 0, owner 0, mode 0644)
#   .zip           no extra fields (the time in UTC, no owner), made by
#                  Perl's core IO::Compress::Zip
#
# Run by CPack after it made a package (cmake/RepackPackages.cmake), so
# that `cpack` itself gives the same bytes every time.
#
# Usage: repack-package.sh EPOCH PACKAGE
#   PACKAGE  a .deb, a .tar.gz or a .zip, rewritten in place
set -euo pipefail
export LC_ALL=C TZ=UTC

if [ $# -ne 2 ] || ! [[ $1 =~ ^[0-9]+$ ]]; then
    echo "usage: $0 EPOCH PACKAGE" >&2
    exit 2
fi
epoch=$1
package=$(realpath "$2")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Modes as a package should give them, whatever the builder's umask was:
# what anyone may run stays runnable, nothing is writable but by its owner.
fixModes() {
    find "$1" -type d -exec chmod 0755 {} +
    find "$1" -type f -perm /111 -exec chmod 0755 {} +
    find "$1" -type f ! -perm /111 -exec chmod 0644 {} +
}

# tarOf FOLDER OUT [MEMBER...]: a gzipped tarball of the members of FOLDER
# (all of it, as ./, when none is named).
tarOf() {
    local folder=$1 out=$2
    shift 2
    (($#)) || set -- .
    fixModes "$folder"
    tar --create --format=gnu --sort=name --mtime="@$epoch" --owner=root:0 --group=root:0 \
        -C "$folder" "$@" | gzip -9n >"$out"
}

repackTarball() {
    mkdir "$scratch/tree"
    tar -xzf "$package" -C "$scratch/tree" --no-same-owner
    local members
    mapfile -t members < <(cd "$scratch/tree" && find . -mindepth 1 -maxdepth 1 -printf '%P\n' | sort)
    tarOf "$scratch/tree" "$scratch/out" "${members[@]}"
}

# A .deb is an ar archive of debian-binary, control.tar.* and data.tar.*,
# in that order.
repackDeb() {
    local part
    mkdir "$scratch/ar"
    (cd "$scratch/ar" && ar x "$package")
    for part in control data; do
        if [ ! -f "$scratch/ar/$part.tar.gz" ]; then
            echo "$0: $package has no $part.tar.gz" >&2
            exit 1
        fi
        mkdir "$scratch/$part"
        tar -xzf "$scratch/ar/$part.tar.gz" -C "$scratch/$part" --no-same-owner
        tarOf "$scratch/$part" "$scratch/ar/$part.tar.gz.new"
        mv "$scratch/ar/$part.tar.gz.new" "$scratch/ar/$part.tar.gz"
    done
    (cd "$scratch/ar" && ar rcD "$scratch/out" debian-binary control.tar.gz data.tar.gz)
}

repackZip() {
    mkdir "$scratch/tree"
    (cd "$scratch/tree" && cmake -E tar xf "$package")
    fixModes "$scratch/tree"
    # One stream per file, in name order; the DOS time of each from EPOCH
    # in UTC (TZ above), its Unix mode in the external attributes.
    (cd "$scratch/tree" && find . -type f -printf '%P\n' | sort) |
        perl -MIO::Compress::Zip=:zip_method -e '
            my ($tree, $out, $epoch) = @ARGV;
            my $zip;
            while (my $name = <STDIN>) {
                chomp $name;
                my $path = "$tree/$name";
                open my $in, "<:raw", $path or die "$path: $!";
                my $data = do { local $/; <$in> };
                my %member = (Name => $name, Time => $epoch, ExtAttr => ((stat $path)[2] & 0777 | 0100000) << 16,
                              Minimal => 1, Stream => 0, Method => ZIP_CM_DEFLATE, Level => 9, TextFlag => 0);
                if ($zip) { $zip->newStream(%member) or die $IO::Compress::Zip::ZipError; }
                else { $zip = IO::Compress::Zip->new($out, %member) or die $IO::Compress::Zip::ZipError; }
                $zip->print($data);
            }
            $zip->close() if $zip;' "$scratch/tree" "$scratch/out" "$epoch"
}

case $package in
*.deb) repackDeb ;;
*.tar.gz) repackTarball ;;
*.zip) repackZip ;;
*)
    echo "$0: no way known to repack $package" >&2
    exit 1
    ;;
esac
chmod 0644 "$scratch/out"
mv "$scratch/out" "$package"
