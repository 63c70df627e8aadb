// The file kinds behind the type filters, the type chips and the coloured file badges.

export interface FileKind {
  id: string;
  label: string;
  color: string;
  extensions: readonly string[];
}

export const fileKinds: readonly FileKind[] = [
  {
    id: 'documents',
    label: 'Documents',
    color: '#2d64d1',
    extensions: ['doc', 'docx', 'odt', 'rtf', 'txt', 'md', 'pages'],
  },
  { id: 'pdfs', label: 'PDFs', color: '#c2362f', extensions: ['pdf'] },
  {
    id: 'spreadsheets',
    label: 'Spreadsheets',
    color: '#11813c',
    extensions: ['xls', 'xlsx', 'xlsm', 'csv', 'ods', 'numbers', 'tsv'],
  },
  { id: 'presentations', label: 'Slides', color: '#c25a14', extensions: ['ppt', 'pptx', 'odp', 'key'] },
  {
    id: 'images',
    label: 'Images',
    color: '#7150c8',
    extensions: ['jpg', 'jpeg', 'png', 'gif', 'heic', 'webp', 'svg', 'bmp', 'tif', 'tiff', 'raw', 'psd', 'ai'],
  },
  { id: 'video', label: 'Video', color: '#a3245c', extensions: ['mp4', 'mov', 'avi', 'mkv', 'webm', 'm4v'] },
  { id: 'audio', label: 'Audio', color: '#0375a3', extensions: ['mp3', 'wav', 'm4a', 'aac', 'flac', 'ogg'] },
  { id: 'archives', label: 'Archives', color: '#6b6f76', extensions: ['zip', 'rar', '7z', 'tar', 'gz', 'dmg', 'iso'] },
  {
    id: 'design',
    label: 'CAD & design',
    color: '#0e7c6f',
    extensions: ['dwg', 'dxf', 'rvt', 'skp', 'fig', 'sketch', 'xd', 'indd', 'stl', 'step', 'stp'],
  },
  {
    id: 'code',
    label: 'Code',
    color: '#38414d',
    extensions: [
      'js',
      'ts',
      'tsx',
      'jsx',
      'py',
      'rs',
      'java',
      'go',
      'rb',
      'php',
      'html',
      'css',
      'json',
      'yml',
      'yaml',
      'sql',
      'sh',
      'swift',
      'kt',
      'c',
      'cpp',
      'h',
      'cs',
    ],
  },
];

/** Colour of a badge whose extension belongs to no kind. */
export const unknownKindColor = '#6b6f76';

const kindByExtension = new Map<string, FileKind>(
  fileKinds.flatMap((kind) => kind.extensions.map((ext) => [ext, kind] as const)),
);

/** The kind of an extension, ignoring case and one leading dot; undefined when none. */
export function kindOf(extension: string | null | undefined): FileKind | undefined {
  const ext = (extension ?? '').toLowerCase().replace(/^\./, '');
  return kindByExtension.get(ext);
}

/** The extensions of the chosen kinds, kinds taken in table order. */
export function kindExtensions(ids: readonly string[]): string[] {
  return fileKinds.filter((kind) => ids.includes(kind.id)).flatMap((kind) => [...kind.extensions]);
}
