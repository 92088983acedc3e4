// Small status pill used across billing, tables, staff and printer screens.
import { memo, type ReactNode } from 'react';
import './badge.css';

export type BadgeVariant =
  | 'default'
  | 'success'
  | 'warning'
  | 'danger'
  | 'info'
  | 'glow-success'
  | 'glow-warning'
  | 'glow-danger'
  | 'gradient';

const KNOWN_VARIANTS: ReadonlySet<string> = new Set<BadgeVariant>([
  'default',
  'success',
  'warning',
  'danger',
  'info',
  'glow-success',
  'glow-warning',
  'glow-danger',
  'gradient',
]);

export interface BadgeProps {
  children?: ReactNode;
  variant?: BadgeVariant | (string & {});
  size?: 'sm' | 'md';
  className?: string;
  pulse?: boolean;
  pill?: boolean;
}

function BadgeBase({ children, variant = 'default', size = 'md', className, pulse = false, pill = false }: BadgeProps) {
  const known = KNOWN_VARIANTS.has(variant);
  const ringing = pulse || variant.startsWith('glow-') || variant === 'gradient';
  const classes = [
    'tx-badge',
    `tx-badge--${size}`,
    known ? `tx-badge--${variant}` : null,
    pill ? 'tx-badge--pill' : null,
    className,
  ]
    .filter(Boolean)
    .join(' ');
  const dotClasses = ['tx-badge__dot', `tx-badge__dot--${known ? variant : 'default'}`, ringing ? 'tx-badge__dot--ring' : null]
    .filter(Boolean)
    .join(' ');

  return (
    <span className={classes}>
      {!pill && <span className={dotClasses} aria-hidden="true" data-testid="badge-dot" />}
      {children}
    </span>
  );
}

export const Badge = memo(BadgeBase);
export default Badge;
