-- Drives `vantrel lsp start --stdio` from Neovim's own language-server client (Neovim 0.7):
-- opens src/main.rs of $WORKSPACE, waits for the index scan to be reported, asks for the
-- definition at line 2, column 7 (zero-based 1:6) and writes what came back as JSON to
-- $ANSWER_FILE. Exits 0 after writing, 1 on any error.
local function run()
  local workspace = os.getenv('WORKSPACE')
  local indexed = false
  local client_id = vim.lsp.start_client({
    name = 'vantrel',
    cmd = { os.getenv('VANTREL'), 'lsp', 'start', '--stdio' },
    root_dir = workspace,
    handlers = {
      ['window/logMessage'] = function(_, result)
        if result and result.message:find('^Indexed ') then indexed = true end
      end,
    },
  })
  assert(client_id, 'the language server did not start')
  vim.cmd('edit ' .. vim.fn.fnameescape(workspace .. '/src/main.rs'))
  vim.lsp.buf_attach_client(0, client_id)
  local waited = vim.wait(30000, function() return indexed end, 20)
  local params = { textDocument = { uri = vim.uri_from_bufnr(0) }, position = { line = 1, character = 6 } }
  local responses, failure = vim.lsp.buf_request_sync(0, 'textDocument/definition', params, 10000)
  assert(responses, 'no answer: ' .. tostring(failure))
  local answer = { indexed = waited, results = {} }
  for _, response in pairs(responses) do
    table.insert(answer.results, response.result or vim.NIL)
  end
  local file = assert(io.open(os.getenv('ANSWER_FILE'), 'w'))
  file:write(vim.fn.json_encode(answer))
  file:close()
  vim.lsp.stop_client(client_id)
end

local ok, err = pcall(run)
if not ok then
  io.stderr:write('neovim client failed: ' .. tostring(err) .. '\n')
  vim.cmd('cquit 1')
end
vim.cmd('qall!')
