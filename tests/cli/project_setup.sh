#!/usr/bin/env bash
# init for one repository and for a workspace, the organisation commands, feedback, and the
# start-up update check, each run as a user would run them.
source "$TESTS_DIR/lib.bash"
vt_home
cd "$VT_TMP"

cat >routes.json <<'JSON'
{"routes": [
  {"method": "GET", "path": "/api/v1/auth/me", "body": {"user": {"id": "u1", "email": "ada@example.com", "platform_role": "admin"}}},
  {"method": "GET", "path": "/api/v1/organizations", "body": {"data": [{"id": "o1", "name": "Acme", "slug": "acme"}]}},
  {"method": "GET", "path": "/api/v1/organizations/acme", "body": {"data": {"id": "o1", "name": "Acme", "slug": "acme", "permission_level": "org_admin"}}},
  {"method": "GET", "path": "/api/v1/acme/projects", "body": {"data": []}},
  {"method": "POST", "path": "/api/v1/o1/projects", "body": {"data": {"id": "p1", "name": "fleet", "slug": "fleet", "organization_id": "o1"}}},
  {"method": "POST", "path": "/api/v1/o1/projects/p1/repos", "body": {"data": {"id": "r1", "name": "x", "remote_url": "x", "project_id": "p1", "organization_id": "o1"}}},
  {"method": "GET", "path": "/api/v1/o1/playbooks/for_stacks", "body": {"data": []}},
  {"method": "POST", "path": "/crash", "body": "{}", "delay_ms": 1500},
  {"method": "GET", "path": "/repos/vantrel/vantrel-cli/releases", "body": [
    {"tag_name": "v0.2.3", "html_url": "https://releases.example/v0.2.3", "prerelease": false, "draft": false}]}
]}
JSON
fake_start routes.json
export VANTREL_RELEASE_API_URL="$FAKE_URL"

# ---- init in one repository -------------------------------------------------------------------
mkdir repo && cd repo && git init -q && git remote add origin git@h:acme/widgets.git
run_vantrel init
expect_status 0
expect_stdout_contains "Project initialized!"
expect_eq $'# vantrel project configuration\norg: acme\nproject: widgets' "$(cat .agent/config.yml)" "config file"
run_vantrel init
expect_stdout_contains "Project already initialized"
git remote set-url origin git@h:acme/2048.git && rm -r .agent
run_vantrel init
expect_eq 'project: "2048"' "$(tail -n 1 .agent/config.yml)" "a numeric project name"
# The debug log and other machine-local files under .vantrel stay out of git; the link file does not.
run_vantrel --debug init
expect_status 0
[[ -n "$(ls .vantrel/debug-*.log 2>/dev/null)" ]] || fail "no debug log under .vantrel"
echo '[workspace]' >.vantrel/config.toml
expect_eq $'?? .agent/config.yml\n?? .vantrel/.gitignore\n?? .vantrel/config.toml' \
  "$(git status --porcelain --untracked-files=all)" "untracked files after a run with --debug"
cd "$VT_TMP" && mkdir norem && cd norem && git init -q
run_vantrel init
expect_status 1
expect_stderr "✗ Git error: Could not detect project from git remote. Please configure manually."
cd "$VT_TMP"

# ---- a workspace --------------------------------------------------------------------------------
mkdir -p fleet && cd fleet
for child in api web norem .hidden; do git init -q "$child"; done
git -C api remote add origin git@h:acme/api.git
git -C web remote add origin https://ci:hunter2@gitlab.example/group/sub/web
git -C .hidden remote add origin git@h:acme/hidden.git
ln -s api link && echo x >plain
# Rules in no particular encoding, without a final line feed: every byte stays.
printf 'secrets/\n*.key\n\xff\xfe caf\xe9' >.gitignore
cp .gitignore gitignore.before
VANTREL_TOKEN=tok run_vantrel init --workspace --yes
expect_status 0
expect_stdout_contains "✓ Created workspace: fleet"
expect_stdout_contains "Found 3 repositories:"
expect_stdout_contains "✓ Linked: api"
expect_stdout_contains "✓ Linked: web"
expect_stdout_contains "~ Skipped norem (no git remote)"
expect_stdout_contains "2 repositories linked"
expect_eq ".vantrel/" "$(tail -n 1 .gitignore)" ".gitignore"
printf '\n.vantrel/\n' >>gitignore.before
cmp -s gitignore.before .gitignore || fail ".gitignore lost bytes: $(od -c .gitignore | head -5)"
grep -q '^\[workspace\]' .vantrel/config.toml || fail "no [workspace] table"
expect_eq "workspace" "$(fake_requests POST /api/v1/o1/projects | json_get .body | json_get .project.project_type)" "project type"
expect_eq $'git@h:acme/api.git\nhttps://gitlab.example/group/sub/web' \
  "$(fake_requests POST /api/v1/o1/projects/p1/repos | json_get .body | json_get .repository.remote_url)" "linked remotes"
before="$(fake_request_count)"
VANTREL_TOKEN=tok run_vantrel init --workspace --yes
expect_stdout_contains "Workspace already initialized"
expect_eq "$before" "$(fake_request_count)" "requests of a second workspace init"
cd "$VT_TMP"

# ---- organisation commands --------------------------------------------------------------------------
VANTREL_TOKEN=tok run_vantrel --no-color org info --org acme
expect_status 0
expect_stdout_contains "  your role: Admin"
expect_stdout_contains "Quick actions:"
VANTREL_TOKEN=tok run_vantrel project list --org acme
expect_stdout_contains "No projects found"
run_vantrel members list
expect_status 1
expect_stderr "✗ vantrel members list is not available yet — view members in the dashboard"

# ---- feedback -----------------------------------------------------------------------------------------
VANTREL_TOKEN=tok VANTREL_CRASH_URL="$FAKE_URL/crash" run_vantrel feedback it breaks
expect_status 0
expect_eq "Thank you for your feedback!" "$(tail -n 1 <<<"$stdout")" "last line"
event="$(fake_requests POST /crash | json_get .body)"
expect_eq "[Feedback] it breaks" "$(json_get .message.formatted <<<"$event")" "message"
expect_eq "user_feedback info ada@example.com" "$(jq -r '"\(.tags.type) \(.level) \(.user.email)"' <<<"$event")" "event"
run_vantrel feedback it breaks
expect_status 1
expect_stderr "✗ Could not send feedback: no error-tracking endpoint is configured"

# ---- the start-up check runs only with a terminal on both standard streams ------------------------------
cache_file="$XDG_CACHE_HOME/vantrel/update_check.json"
rm -f "$cache_file"
feed_before="$(fake_request_count GET /repos/vantrel/vantrel-cli/releases)"
VANTREL_CRASH_URL="$FAKE_URL/crash" script -qec "$VANTREL feedback quiet </dev/null" /dev/null >/dev/null
expect_eq "$feed_before" "$(fake_request_count GET /repos/vantrel/vantrel-cli/releases)" "feed requests with stdin from /dev/null"
[[ -e "$cache_file" ]] && fail "a check ran with stdin from /dev/null"
VANTREL_CRASH_URL="$FAKE_URL/crash" script -qec "$VANTREL feedback on a terminal" /dev/null >/dev/null </dev/null
expect_eq "$((feed_before + 1))" "$(fake_request_count GET /repos/vantrel/vantrel-cli/releases)" "feed requests on a terminal"
