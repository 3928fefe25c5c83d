// The landing page's HTML template and its default style sheet, kept apart
// from the code so that the page can be read and changed as a page.
#include "server/landpage_assets.h"

namespace server {
namespace {

constexpr std::string_view kLandingPageTemplate = R"html(
<!DOCTYPE html>
<html lang="en">
<head>
    <meta charset="UTF-8">
    <meta name="viewport" content="width=device-width, initial-scale=1.0">
    <link rel="icon" type="image/x-icon" href="/favicon.ico">
    <title>{{.Name}}</title>
    <style>
{{.CSS}}
    </style>
</head>
<body>
    <h1>{{.Name}}</h1>
    <ul>{{range .Links}}
        <li><a href="{{.Address}}">{{.Text}}</a></li>{{end}}
    </ul>
    <p class="version">Version: {{.Version}}</p>
</body>
</html>
)html";

// Two sheets: the first gives the layout, colours and entrance animations;
// the second repeats it with continuous motion, and wins where both speak.
// Hover effects use the individual `translate` and `scale` properties so
// that they add to the keyframe animations, which move `transform`.
constexpr std::string_view kDefaultCSS = R"css(/* ===== Sheet 1: layout and colours ===== */

/* Basic settings */
* {
    margin: 0;
    padding: 0;
    box-sizing: border-box;
}

body {
    display: flex;
    flex-direction: column;
    justify-content: center;
    align-items: center;
    min-height: 100vh;
    padding: 40px 20px;
    text-align: center;
    font-family: Arial, sans-serif;
    font-size: 18px;
    line-height: 1.8;
    color: #fff;
    background: linear-gradient(45deg, #6e7dff, #00b5e2);
}

/* Headings */
h1 {
    font-size: 4.5em;
    font-weight: bold;
    color: #fff;
    line-height: 1.2;
    margin-bottom: 30px;
    text-shadow: 0 4px 14px rgba(0, 0, 0, 0.3);
    overflow-wrap: anywhere;
    animation: fadeInDown 1s ease-out both;
}

h2 {
    font-size: 2.8em;
    color: #dcdcdc;
    margin-bottom: 20px;
    animation: fadeInUp 1s ease-out both;
}

/* List */
ul {
    list-style: none;
    display: flex;
    flex-direction: column;
    align-items: center;
    width: 100%;
}

li {
    width: 80%;
    max-width: 600px;
    margin: 15px 0;
    padding: 25px;
    font-size: 1.6em;
    border-radius: 20px;
    background: rgba(255, 255, 255, 0.15);
    -webkit-backdrop-filter: blur(10px);
    backdrop-filter: blur(10px);
    transition: translate 0.3s ease, scale 0.3s ease, box-shadow 0.3s ease;
}

li:hover {
    translate: 0 -5px;
    scale: 1.05;
    box-shadow: 0 12px 30px rgba(0, 0, 0, 0.3);
}

/* Links */
a {
    display: inline-block;
    padding: 12px 25px;
    font-size: 1.5em;
    font-weight: bold;
    line-height: 1.4;
    color: #fff;
    text-decoration: none;
    border-radius: 12px;
    background: rgba(255, 255, 255, 0.2);
    transition: scale 0.3s ease, background-color 0.3s ease, filter 0.3s ease;
}

a:hover {
    scale: 1.1;
    background: rgba(255, 255, 255, 0.35);
    filter: brightness(1.15);
}

/* Paragraphs */
p {
    font-size: 1.5em;
    color: #e0e0e0;
    max-width: 800px;
}

p.version {
    font-size: 1.3em;
    color: #f0f0f0;
    margin-top: 50px;
}

/* Buttons */
button {
    padding: 12px 30px;
    font: bold 1.2em Arial, sans-serif;
    color: #6e7dff;
    border: none;
    border-radius: 30px;
    background: #fff;
    cursor: pointer;
    box-shadow: 0 6px 18px rgba(0, 0, 0, 0.2);
    transition: scale 0.3s ease, box-shadow 0.3s ease;
}

button:hover {
    scale: 1.05;
    box-shadow: 0 10px 24px rgba(0, 0, 0, 0.3);
}

/* Responsive tweaks */
@media (max-width: 768px) {
    h1 {
        font-size: 3.5em;
    }

    h2 {
        font-size: 2.2em;
    }

    li {
        width: 90%;
        font-size: 1.4em;
    }
}

/* Animations */
@keyframes fadeInDown {
    from {
        opacity: 0;
        transform: translateY(-20px);
    }
    to {
        opacity: 1;
        transform: translateY(0);
    }
}

@keyframes fadeInUp {
    from {
        opacity: 0;
        transform: translateY(20px);
    }
    to {
        opacity: 1;
        transform: translateY(0);
    }
}

/* ===== Sheet 2: the same, in continuous motion ===== */

/* Basic settings */
@property --bg-from {
    syntax: "<color>";
    inherits: false;
    initial-value: #6e7dff;
}

@property --bg-to {
    syntax: "<color>";
    inherits: false;
    initial-value: #00b5e2;
}

* {
    margin: 0;
    padding: 0;
    box-sizing: border-box;
}

body {
    display: flex;
    flex-direction: column;
    justify-content: center;
    align-items: center;
    min-height: 100vh;
    padding: 40px 20px;
    text-align: center;
    font-family: Arial, sans-serif;
    font-size: 18px;
    line-height: 1.8;
    color: #fff;
    --bg-from: #6e7dff;
    --bg-to: #00b5e2;
    background: linear-gradient(45deg, var(--bg-from), var(--bg-to));
    animation: gradientSwap 8s ease-in-out infinite;
}

/* Headings */
h1 {
    font-size: 4.5em;
    font-weight: bold;
    color: #fff;
    line-height: 1.2;
    margin-bottom: 30px;
    text-shadow: 0 4px 14px rgba(0, 0, 0, 0.3);
    overflow-wrap: anywhere;
    animation: bob 3s ease-in-out infinite;
}

h2 {
    font-size: 2.8em;
    color: #dcdcdc;
    margin-bottom: 20px;
    animation: breathe 2s ease-in-out infinite alternate;
}

/* List */
ul {
    list-style: none;
    display: flex;
    flex-direction: column;
    align-items: center;
    width: 100%;
}

li {
    width: 80%;
    max-width: 600px;
    margin: 15px 0;
    padding: 25px;
    font-size: 1.6em;
    border-radius: 20px;
    background: rgba(255, 255, 255, 0.15);
    -webkit-backdrop-filter: blur(10px);
    backdrop-filter: blur(10px);
    transition: translate 0.3s ease, scale 0.3s ease, box-shadow 0.3s ease;
    animation: float 5s ease-in-out infinite;
}

li:hover {
    translate: 0 -5px;
    scale: 1.05;
    box-shadow: 0 12px 30px rgba(0, 0, 0, 0.3);
}

/* Links */
a {
    display: inline-block;
    padding: 12px 25px;
    font-size: 1.5em;
    font-weight: bold;
    line-height: 1.4;
    color: #fff;
    text-decoration: none;
    border-radius: 12px;
    background: rgba(255, 255, 255, 0.2);
    transition: scale 0.3s ease, background-color 0.3s ease, filter 0.3s ease;
    animation: pulse 3s ease-in-out infinite;
}

a:hover {
    scale: 1.1;
    background: rgba(255, 255, 255, 0.35);
    filter: brightness(1.15);
}

/* Paragraphs */
p {
    font-size: 1.5em;
    color: #e0e0e0;
    max-width: 800px;
}

p.version {
    font-size: 1.3em;
    color: #f0f0f0;
    margin-top: 50px;
}

/* Buttons */
button {
    padding: 12px 30px;
    font: bold 1.2em Arial, sans-serif;
    color: #6e7dff;
    border: none;
    border-radius: 30px;
    background: #fff;
    cursor: pointer;
    box-shadow: 0 6px 18px rgba(0, 0, 0, 0.2);
    transition: scale 0.3s ease, box-shadow 0.3s ease;
    animation: pulse 4s ease-in-out infinite;
}

button:hover {
    scale: 1.05;
    box-shadow: 0 10px 24px rgba(0, 0, 0, 0.3);
}

/* Responsive tweaks */
@media (max-width: 768px) {
    h1 {
        font-size: 3.5em;
    }

    h2 {
        font-size: 2.2em;
    }

    li {
        width: 90%;
        font-size: 1.4em;
    }
}

/* Animations */
@keyframes gradientSwap {
    0%, 100% {
        --bg-from: #6e7dff;
        --bg-to: #00b5e2;
    }
    50% {
        --bg-from: #00b5e2;
        --bg-to: #6e7dff;
    }
}

@keyframes bob {
    0%, 100% {
        transform: translateY(0);
    }
    50% {
        transform: translateY(-10px);
    }
}

@keyframes breathe {
    from {
        opacity: 0.7;
        transform: translateY(0);
    }
    to {
        opacity: 1;
        transform: translateY(-10px);
    }
}

@keyframes float {
    0%, 100% {
        transform: translateY(0);
    }
    50% {
        transform: translateY(-10px);
    }
}

@keyframes pulse {
    0%, 100% {
        transform: scale(1);
    }
    50% {
        transform: scale(1.05);
    }
}

@media (prefers-reduced-motion: reduce) {
    *, *::before, *::after {
        animation: none !important;
        transition: none !important;
    }
})css";

}  // namespace

std::string_view landingPageTemplate() { return kLandingPageTemplate; }

std::string_view defaultLandingPageCSS() { return kDefaultCSS; }

}  // namespace server
