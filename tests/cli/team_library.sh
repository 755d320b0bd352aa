#!/usr/bin/env bash
# `resources`, `playbooks` and the blueprint listings as a user runs them: signed in by
# VANTREL_TOKEN, in a repository whose origin is git@h:acme/app.git, against the fake service.
source "$TESTS_DIR/lib.bash"
vt_home
unset NO_COLOR CLICOLOR CLICOLOR_FORCE FORCE_COLOR
export VANTREL_TOKEN=tok VANTREL_WEB_URL=http://web.test
repo="$VT_TMP/app"
git init -q -b main "$repo"
git -C "$repo" remote add origin git@h:acme/app.git
cd "$repo"

content="$(for i in $(seq 1 53); do printf 'line %s\\n' "$i"; done)"
cat >"$VT_TMP/routes.json" <<EOF_ROUTES
{"routes": [
  {"method": "POST", "path": "/api/v1/projects/resolve", "body": {"data": {"matched": true,
    "organization": {"id": "o1", "name": "Acme", "slug": "acme"}, "project": {"id": "p1", "name": "App", "slug": "app"}}}},
  {"method": "GET", "path": "/api/v1/resources/effective", "body": {"data": [
    {"id": "r1", "name": "reviewer", "slug": "reviewer", "resource_type": "agent", "owner_type": "organization",
     "ownership_mode": "inherit", "status": "published", "category": "review", "description": "Reviews changes",
     "effective_content": "$content", "effective_version_hash": "abc1234def",
     "inheritance_chain": [{"owner_type": "platform", "resource_id": "r0", "version_hash": "abc1234ff"}]},
    {"id": "r2", "name": "base", "slug": "base", "resource_type": "agent", "owner_type": "platform",
     "ownership_mode": "inherit", "status": "published", "category": "x", "effective_content": "",
     "effective_version_hash": "f"}]}},
  {"method": "GET", "path": "/api/v1/resources", "body": {"data": []}},
  {"method": "POST", "path": "/api/v1/o1/resources/import", "status": 201, "body": {"data": {"id": "n1"}}},
  {"method": "GET", "path": "/api/v1/o1/playbook_subscriptions", "body": {"data": [
    {"id": "s1", "active": true, "playbook": {"id": "p1", "name": "rust", "convention_count": 3}},
    {"id": "s2", "active": true, "playbook": {"id": "p2", "name": "docs", "convention_count": 1}},
    {"id": "s3", "active": false, "playbook": {"id": "p3", "name": "old", "convention_count": 0}}]}},
  {"method": "GET", "path": "/api/v1/acme/playbook_subscriptions/p1", "body": {"data":
    {"id": "p1", "active": true, "playbook": {"id": "p1", "name": "rust", "convention_count": 3}, "conventions": [
      {"category": "style", "key": "a", "value": "1"}, {"category": "api", "key": "b", "value": "2"},
      {"category": "style", "key": "c", "value": "3"}]}}},
  {"method": "GET", "path": "/api/v1/o1/projects/p1/blueprints", "body": {"data": [
    {"id": "bp1", "name": "Launch", "status": "active", "task_count": 10, "completed_task_count": 3, "epic_count": 1}]}},
  {"method": "GET", "path": "/api/v1/o1/blueprints/bp1", "body": {"data": {"id": "bp1", "name": "Launch",
    "status": "active", "epics": [{"id": "e1", "name": "Core", "tasks": [
      {"id": "t1", "name": "Build", "status": "completed"}, {"id": "t2", "name": "Ship"}]}]}}},
  {"method": "GET", "path": "/api/v1/o1/blueprints/bp1/tasks", "body": {"data": []}}
]}
EOF_ROUTES
fake_start "$VT_TMP/routes.json"

# ---- resources ----------------------------------------------------------------------------------
run_vantrel --no-color resources list --org acme --project app
expect_status 0
expect_stdout_contains $'Fetching all resources for acme/app...\n\nAgents:\n  • reviewer\n    Reviews changes\n  • base'
expect_eq "project_slug=app" "$(fake_requests GET /api/v1/resources/effective | tail -n 1 | json_get .query)" "query"

run_vantrel --no-color resources show reviewer
expect_status 0
expect_stdout_contains $'\nVersion:  abc1234\n'
expect_stdout_contains $'\nInspect configuration with: vantrel resources inspect reviewer'

run_vantrel --no-color resources inspect reviewer
expect_status 0
expect_stdout_contains $'Inheritance:\n  -> Platform (abc1234)\n'
expect_stdout_contains $'\nline 50\n\n... (3 more lines)'
expect_not_contains "$stdout" "line 51" "stdout"
run_vantrel --no-color resources inspect base
expect_stdout_contains $'Inheritance:\n  -> Platform (base)\n'

run_vantrel --no-color resources show x
expect_status 1
expect_stderr "✗ Resource not found: x"

# ---- resources import -------------------------------------------------------------------------------
mkdir -p .claude/agents && echo hi >.claude/agents/new.md
run_vantrel --no-color resources import --dry-run
expect_status 0
expect_stdout_contains "   1. new (3 bytes, hash: 98ea6e4f)"
expect_stdout_contains "[Dry run] No changes made."
expect_eq 0 "$(fake_request_count POST /api/v1/o1/resources/import)" "imports of a dry run"

run_vantrel --no-color resources import
expect_status 0
expect_stdout_contains "Importing new ... ✓"
expect_stdout_contains "✓ Imported 1 agent(s) to project"
expect_eq '{"content":"hi\n","import_level":"project","name":"new","project_external_id":"p1"}' \
  "$(fake_requests POST /api/v1/o1/resources/import | tail -n 1 | json_get .body)" "import body"

# ---- blueprints -----------------------------------------------------------------------------------
run_vantrel --no-color blueprint list
expect_status 0
expect_stdout_contains $'  Blueprints for App\n\n    Launch [active]\n    ███░░░░░░░ 3/10 tasks (30%)\n'
run_vantrel --no-color blueprint show bp1
expect_stdout_contains $'  Epic 1: Core (0/2 tasks)\n    ✓ Build [completed]\n    ○ Ship [pending]'
run_vantrel --no-color blueprint tasks --status nope
expect_status 0
expect_stdout $'  i No tasks found for Launch.\n  → Try without --status to see all tasks.'
expect_eq "status=nope" "$(fake_requests GET /api/v1/o1/blueprints/bp1/tasks | tail -n 1 | json_get .query)" "status"

before="$(fake_request_count)"
run env -u VANTREL_TOKEN "$VANTREL" blueprint list
expect_status 1
expect_stderr_contains "✗ Not authenticated"
expect_eq "$before" "$(fake_request_count)" "requests without a token"

# ---- playbooks ----------------------------------------------------------------------------------
printf '[dependencies]\naxum = "0.7"\n' >Cargo.toml
run_vantrel --no-color playbooks list
expect_status 0
expect_stdout_contains "Detected stacks: rust-axum"
expect_stdout_contains "Enabled playbooks: 2 active, 3 total"
expect_stdout_contains $'Platform playbooks available for your stacks:\n  Visit http://web.test/kit/playbooks/marketplace'
run_vantrel --no-color playbooks show p1
expect_status 0
expect_stdout_contains $'  Api\n    → b: 2\n\n  Style\n    → a: 1\n    → c: 3\n'

# The import route failing for every agent, and the service gone: the error after the summary;
# playbooks still list the stacks.
fake_stop
cat >"$VT_TMP/failing.json" <<EOF_ROUTES
{"routes": [
  {"method": "POST", "path": "/api/v1/projects/resolve", "body": {"data": {"matched": true,
    "organization": {"id": "o1", "name": "Acme", "slug": "acme"}, "project": {"id": "p1", "name": "App", "slug": "app"}}}},
  {"method": "GET", "path": "/api/v1/resources", "body": {"data": []}},
  {"method": "POST", "path": "/api/v1/o1/resources/import", "status": 422, "body": {"error": {"message": "bad agent"}}},
  {"method": "GET", "path": "/api/v1/o1/playbook_subscriptions", "drop_connection": true},
  {"method": "GET", "path": "/api/v1/o1/projects/p1/blueprints", "body": {"data": []}}
]}
EOF_ROUTES
fake_start "$VT_TMP/failing.json"
echo more >.claude/agents/second.md
run_vantrel --no-color resources import
expect_status 1
expect_stdout_contains "Importing new ... ✗"
expect_stdout_contains "Importing second ... ✗"
expect_stdout_contains "~ Skipped 2 agent(s)"
expect_stderr_contains "   Error: "
run_vantrel --no-color playbooks list
expect_status 0
expect_stdout_contains "Could not fetch playbooks:"
run_vantrel blueprint list --json
expect_status 0
expect_stdout "[]"

# The service gone altogether: the stacks are still listed.
fake_stop
run_vantrel --no-color playbooks list
expect_status 0
expect_stdout_contains $'Detected stacks: rust-axum\n\nCould not fetch playbooks: '
expect_stdout_contains "Visit http://web.test/kit/playbooks/marketplace"
