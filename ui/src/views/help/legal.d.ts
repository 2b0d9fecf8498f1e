declare module "virtual:corvana-legal" {
  /** The third-party notices, built from the installed packages' licence files. */
  export const NOTICES: string;
  /** The project's licence, the GNU General Public License. */
  export const LICENCE: string;
}
