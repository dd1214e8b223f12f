// Outbound addresses of the page; every link names the place it came from.
// The sites and names are fixed per build.
export const PRODUCT_SITE_URL = 'https://zantrel.app';
export const PRODUCT_SITE_NAME = 'zantrel.app';
export const MAKER_SITE_URL = 'https://corvane.com';
export const DEVELOPER_SITE_URL = 'https://corvane.com/team';
export const DEVELOPER_NAME = 'The Zantrel Team';
export const RIGHTS_NOTICE = '© 2026';

/** A site address with a path and the page's usage query for `campaign`. */
export function campaignLink(base, path, campaign) {
  return `${base}${path}?utm_source=zantrel&utm_medium=app&utm_campaign=${encodeURIComponent(campaign)}`;
}

/** A page of the product site, with the usage query for `campaign`. */
export function siteLink(path, campaign) {
  return campaignLink(PRODUCT_SITE_URL, path, campaign);
}
