# Sourced, not run, from the repository's root: the one rule for installing npm packages.

# npm_ci_when_changed FOLDER [npm ci options]: runs `npm ci` in FOLDER when its package-lock.json has
# changed since the last install there (or there was none), and notes the lock file's hash in
# FOLDER/node_modules/.keldrin-lock-hash, which the next call compares.
npm_ci_when_changed() {
  local folder=$1
  shift
  local stamp=$folder/node_modules/.keldrin-lock-hash lock_hash
  lock_hash=$(sha256sum "$folder/package-lock.json" | cut -d' ' -f1)
  if [[ ! -f $stamp || $(cat "$stamp") != "$lock_hash" ]]; then
    (cd "$folder" && npm ci --no-audit --no-fund "$@")
    echo "$lock_hash" > "$stamp"
  fi
}

# The end-to-end tests' WebDriver client, without install scripts: some of its dependencies would
# download browser drivers that the tests never use.
npm_ci_e2e_client() {
  npm_ci_when_changed tests/e2e --ignore-scripts
}
