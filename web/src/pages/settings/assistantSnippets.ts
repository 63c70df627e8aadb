// The command lines and the JSON entry that connect an outside assistant application to the
// program's `--mcp` mode.

// Characters that no shell treats specially; a path made only of these goes out bare.
const plainPath = /^[A-Za-z0-9_.:/\\-]+$/;

/**
 * The executable's path as one shell word: bare when it holds only plain characters, else in
 * double quotes, with the characters that stay special inside them (`\ " $` and the backquote)
 * escaped, so a path with `&`, `;`, `$(...)` or quotes can neither split the line nor run
 * anything.
 */
export function commandPath(path: string): string {
  if (plainPath.test(path)) return path;
  return `"${path.replace(/[\\"$`]/g, (c) => `\\${c}`)}"`;
}

export interface AssistantSnippet {
  label: string;
  text: string;
}

/** The three snippets of the Settings page, for the executable at `path`. */
export function assistantSnippets(path: string): [AssistantSnippet, AssistantSnippet, AssistantSnippet] {
  const command = commandPath(path);
  const json = JSON.stringify({ mcpServers: { quillo: { command: path, args: ['--mcp'] } } }, null, 2);
  return [
    { label: 'Claude Code', text: `claude mcp add quillo -- ${command} --mcp` },
    { label: 'Codex', text: `codex mcp add quillo -- ${command} --mcp` },
    { label: 'Claude Desktop and other apps (JSON)', text: json },
  ];
}
