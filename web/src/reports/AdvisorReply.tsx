// An advisor answer as React elements: list lines, paragraphs and **bold** pairs; markup stays text.
import type { ReactNode } from 'react';

/** Splits at the shortest "**…**" pairs; an unpaired "**" stays as written. */
export function withBold(line: string): ReactNode[] {
  const parts: ReactNode[] = [];
  const pattern = /\*\*(.+?)\*\*/g;
  let last = 0;
  let match: RegExpExecArray | null;
  while ((match = pattern.exec(line)) !== null) {
    if (match.index > last) parts.push(line.slice(last, match.index));
    parts.push(<strong key={match.index}>{match[1]}</strong>);
    last = match.index + match[0].length;
  }
  if (last < line.length) parts.push(line.slice(last));
  return parts;
}

/** A line starting with "•", "-" or a single "*" is a list item; one starting with "**" is bold text. */
function listItemText(line: string): string | null {
  const trimmed = line.trim();
  if (trimmed.startsWith('**')) return null;
  if (/^[•*-]/.test(trimmed)) return trimmed.slice(1).replace(/^\s+/, '');
  return null;
}

export function AdvisorReply({ content }: { content: string }) {
  return (
    <div className="tx-advisor__reply">
      {content.split('\n').map((line, index) => {
        const item = listItemText(line);
        if (item !== null) {
          return (
            <li key={index} className="tx-advisor__list-item">
              {withBold(item)}
            </li>
          );
        }
        if (line.trim() === '') return <div key={index} className="tx-advisor__gap" />;
        return <p key={index}>{withBold(line)}</p>;
      })}
    </div>
  );
}
