// The shared button: one look per variant and size across every screen.
import { memo, type ButtonHTMLAttributes, type ReactNode, type Ref } from 'react';
import './button.css';

export type ButtonVariant = 'primary' | 'secondary' | 'success' | 'danger' | 'ghost' | 'gradient' | 'outline' | 'danger-glow';
export type ButtonSize = 'sm' | 'md' | 'lg' | 'icon';

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  isLoading?: boolean;
  leftIcon?: ReactNode;
  rightIcon?: ReactNode;
  ref?: Ref<HTMLButtonElement>;
}

function ButtonBase({
  children,
  variant = 'primary',
  size = 'md',
  isLoading = false,
  leftIcon,
  rightIcon,
  className,
  disabled,
  ...rest
}: ButtonProps) {
  const classes = ['tx-btn', `tx-btn--${variant}`, `tx-btn--${size}`, className].filter(Boolean).join(' ');
  return (
    <button {...rest} className={classes} disabled={Boolean(disabled) || isLoading} aria-busy={isLoading || undefined}>
      {isLoading ? <span className="tx-btn__spinner" aria-hidden="true" /> : leftIcon}
      {children}
      {!isLoading && rightIcon}
    </button>
  );
}

export const Button = memo(ButtonBase);
export default Button;
