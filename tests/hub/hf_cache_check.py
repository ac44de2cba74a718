"""The Hub's own Python client on a cache under $HF_HOME, for the tests that
check our cache against it. Prints one JSON object on standard output.

  hf_cache_check.py fill REPO            download REPO's main revision (all files)
  hf_cache_check.py read REPO FILE...    find each FILE with local_files_only=True
"""
import json
import os
import sys

from huggingface_hub import hf_hub_download, scan_cache_dir, snapshot_download


def fill(repo):
    folder = snapshot_download(repo)
    files = sorted(
        os.path.relpath(os.path.join(root, name), folder)
        for root, _, names in os.walk(folder)
        for name in names
    )
    return {"snapshot": folder, "files": files}


def read(repo, files):
    snapshot = snapshot_download(repo, local_files_only=True)
    found = {}
    for name in files:
        path = hf_hub_download(repo, name, local_files_only=True)
        found[name] = {"path": path, "size": os.path.getsize(path)}
    info = scan_cache_dir()
    repos = []
    for r in info.repos:
        repos.append(
            {
                "repo_id": r.repo_id,
                "revisions": [
                    {
                        "commit": rev.commit_hash,
                        "refs": sorted(rev.refs),
                        "files": sorted(f.file_name for f in rev.files),
                    }
                    for rev in r.revisions
                ],
            }
        )
    return {
        "snapshot": snapshot,
        "found": found,
        "warnings": [str(w) for w in info.warnings],
        "repos": repos,
    }


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "fill":
        result = fill(sys.argv[2])
    elif len(sys.argv) >= 3 and sys.argv[1] == "read":
        result = read(sys.argv[2], sys.argv[3:])
    else:
        sys.exit(__doc__)
    json.dump(result, sys.stdout)


if __name__ == "__main__":
    main()
