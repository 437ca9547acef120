<?xml version="1.0"?>
<!-- QEL-VOX: the plot of the spectra of one kind, one curve per interaction
     order, as SVG. Included by qlvo2svg.xml and qlvo2htm.xml.

     Template "qelvox-spectrum-plot", parameters:
       spectrum  the spectrum_conv or spectrum_unconv element
       title     the text above the plot
       subtitle  a second, smaller line (may be empty)
     The x axis reaches the highest excitation energy (or the last channel
     holding a count, when that lies higher); the y axis is logarithmic in
     whole decades, with one decade of room above the strongest channel for
     the labels of the strongest lines, taken from the output's line
     histories. Channels without a count are left out of the curves. -->
<xsl:stylesheet version="1.0"
                xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
                xmlns:math="http://exslt.org/math"
                xmlns:exsl="http://exslt.org/common"
                xmlns="http://www.w3.org/2000/svg"
                exclude-result-prefixes="math exsl">

  <xsl:variable name="plot-width" select="960"/>
  <xsl:variable name="plot-height" select="560"/>
  <xsl:variable name="plot-left" select="90"/>
  <xsl:variable name="plot-top" select="70"/>
  <xsl:variable name="plot-area-width" select="640"/>
  <xsl:variable name="plot-area-height" select="410"/>
  <!-- one colour per interaction order, in order; repeats after ten -->
  <xsl:variable name="plot-colours"
                select="'#1f3a93 #c0392b #27ae60 #e67e22 #8e44ad #16a085 #7f8c8d #d35400 #2c3e50 #b03a8a '"/>

  <!-- the most lines labelled, and the least distance between two labels -->
  <xsl:variable name="plot-max-labels" select="10"/>
  <xsl:variable name="plot-label-spacing" select="12"/>

  <!-- the lowest order dashed, the highest solid, those between dotted -->
  <xsl:template name="qelvox-plot-dashes">
    <xsl:param name="index"/>
    <xsl:param name="count"/>
    <xsl:choose>
      <xsl:when test="$index = $count">none</xsl:when>
      <xsl:when test="$index = 1">8 4</xsl:when>
      <xsl:otherwise>2 3</xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template name="qelvox-plot-colour">
    <xsl:param name="index"/>
    <xsl:value-of select="substring($plot-colours, (($index - 1) mod 10) * 8 + 1, 7)"/>
  </xsl:template>

  <!-- a step of 1, 2 or 5 times a power of ten that gives at most about
       eight ticks over the range -->
  <xsl:template name="qelvox-plot-step">
    <xsl:param name="range"/>
    <xsl:param name="step" select="0.001"/>
    <xsl:choose>
      <xsl:when test="$range div $step &lt;= 8 or $step &gt;= 1000000">
        <xsl:value-of select="$step"/>
      </xsl:when>
      <xsl:when test="$range div ($step * 2) &lt;= 8">
        <xsl:value-of select="$step * 2"/>
      </xsl:when>
      <xsl:when test="$range div ($step * 5) &lt;= 8">
        <xsl:value-of select="$step * 5"/>
      </xsl:when>
      <xsl:otherwise>
        <xsl:call-template name="qelvox-plot-step">
          <xsl:with-param name="range" select="$range"/>
          <xsl:with-param name="step" select="$step * 10"/>
        </xsl:call-template>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template name="qelvox-plot-x-ticks">
    <xsl:param name="index"/>
    <xsl:param name="last"/>
    <xsl:param name="step"/>
    <xsl:param name="low"/>
    <xsl:param name="high"/>
    <xsl:if test="$index &lt;= $last">
      <xsl:variable name="value" select="$index * $step"/>
      <xsl:variable name="x" select="$plot-left + ($value - $low) * $plot-area-width div ($high - $low)"/>
      <xsl:if test="$value &gt;= $low - $step * 0.001">
        <line class="grid" x1="{format-number($x, '0.##')}" y1="{$plot-top}" x2="{format-number($x, '0.##')}"
              y2="{$plot-top + $plot-area-height}"/>
        <line class="tick" x1="{format-number($x, '0.##')}" y1="{$plot-top + $plot-area-height}"
              x2="{format-number($x, '0.##')}" y2="{$plot-top + $plot-area-height + 6}"/>
        <text class="tick-label" x="{format-number($x, '0.##')}" y="{$plot-top + $plot-area-height + 22}"
              text-anchor="middle">
          <xsl:value-of select="format-number($value, '0.###')"/>
        </text>
      </xsl:if>
      <xsl:call-template name="qelvox-plot-x-ticks">
        <xsl:with-param name="index" select="$index + 1"/>
        <xsl:with-param name="last" select="$last"/>
        <xsl:with-param name="step" select="$step"/>
        <xsl:with-param name="low" select="$low"/>
        <xsl:with-param name="high" select="$high"/>
      </xsl:call-template>
    </xsl:if>
  </xsl:template>

  <xsl:template name="qelvox-plot-y-ticks">
    <xsl:param name="decade" select="0"/>
    <xsl:param name="decades"/>
    <xsl:if test="$decade &lt;= $decades">
      <xsl:variable name="y" select="$plot-top + $plot-area-height - $decade * $plot-area-height div $decades"/>
      <line class="grid" x1="{$plot-left}" y1="{format-number($y, '0.##')}" x2="{$plot-left + $plot-area-width}"
            y2="{format-number($y, '0.##')}"/>
      <line class="tick" x1="{$plot-left - 6}" y1="{format-number($y, '0.##')}" x2="{$plot-left}"
            y2="{format-number($y, '0.##')}"/>
      <text class="tick-label" x="{$plot-left - 10}" y="{format-number($y + 4, '0.##')}" text-anchor="end">
        <xsl:text>10</xsl:text>
        <tspan class="exponent" dy="-7"><xsl:value-of select="$decade"/></tspan>
      </text>
      <xsl:call-template name="qelvox-plot-y-ticks">
        <xsl:with-param name="decade" select="$decade + 1"/>
        <xsl:with-param name="decades" select="$decades"/>
      </xsl:call-template>
    </xsl:if>
  </xsl:template>

  <!-- The labels of the lines, strongest first; a label that would come
       closer than the spacing to one already placed is left out. -->
  <xsl:template name="qelvox-plot-labels">
    <xsl:param name="lines"/>
    <xsl:param name="index" select="1"/>
    <xsl:param name="placed" select="' '"/>
    <xsl:param name="placed-count" select="0"/>
    <xsl:param name="spectrum"/>
    <xsl:param name="top-order"/>
    <xsl:param name="x-low"/>
    <xsl:param name="x-high"/>
    <xsl:param name="log-top"/>
    <xsl:param name="window"/>
    <xsl:variable name="line" select="$lines[$index]"/>
    <xsl:if test="$line and $placed-count &lt; $plot-max-labels">
      <xsl:variable name="e" select="number($line/@energy)"/>
      <xsl:variable name="x" select="$plot-left + ($e - $x-low) * $plot-area-width div ($x-high - $x-low)"/>
      <!-- in bins of half the spacing, two bins apart on either side are free -->
      <xsl:variable name="bin" select="floor($x div ($plot-label-spacing div 2))"/>
      <xsl:variable name="free"
                    select="not(contains($placed, concat(' ', $bin, ' ')) or contains($placed, concat(' ', $bin - 1, ' '))
                            or contains($placed, concat(' ', $bin + 1, ' ')) or contains($placed, concat(' ', $bin - 2, ' '))
                            or contains($placed, concat(' ', $bin + 2, ' ')))"/>
      <xsl:variable name="peak"
                    select="math:max($spectrum/channel[number(energy) &gt;= $e - $window and number(energy) &lt;= $e + $window]/counts[@interaction_number = $top-order])"/>
      <xsl:variable name="shown" select="$free and $e &gt;= $x-low and $e &lt;= $x-high and $peak &gt;= 1"/>
      <xsl:if test="$shown">
        <xsl:variable name="y-peak" select="$plot-top + $plot-area-height - math:log($peak) * $plot-area-height div $log-top"/>
        <xsl:variable name="length" select="string-length(concat($line/@symbol, ' ', $line/@type)) * 7 + 6"/>
        <xsl:variable name="y">
          <xsl:choose>
            <xsl:when test="$y-peak - 5 - $length &lt; $plot-top"><xsl:value-of select="$plot-top + $length + 2"/></xsl:when>
            <xsl:otherwise><xsl:value-of select="$y-peak - 5"/></xsl:otherwise>
          </xsl:choose>
        </xsl:variable>
        <text class="line-label" text-anchor="start"
              transform="translate({format-number($x + 4, '0.##')} {format-number($y, '0.##')}) rotate(-90)">
          <xsl:value-of select="concat($line/@symbol, ' ', $line/@type)"/>
        </text>
      </xsl:if>
      <xsl:call-template name="qelvox-plot-labels">
        <xsl:with-param name="lines" select="$lines"/>
        <xsl:with-param name="index" select="$index + 1"/>
        <xsl:with-param name="placed">
          <xsl:choose>
            <xsl:when test="$shown"><xsl:value-of select="concat($placed, $bin, ' ')"/></xsl:when>
            <xsl:otherwise><xsl:value-of select="$placed"/></xsl:otherwise>
          </xsl:choose>
        </xsl:with-param>
        <xsl:with-param name="placed-count" select="$placed-count + number($shown)"/>
        <xsl:with-param name="spectrum" select="$spectrum"/>
        <xsl:with-param name="top-order" select="$top-order"/>
        <xsl:with-param name="x-low" select="$x-low"/>
        <xsl:with-param name="x-high" select="$x-high"/>
        <xsl:with-param name="log-top" select="$log-top"/>
        <xsl:with-param name="window" select="$window"/>
      </xsl:call-template>
    </xsl:if>
  </xsl:template>

  <xsl:template name="qelvox-spectrum-plot">
    <xsl:param name="spectrum"/>
    <xsl:param name="title"/>
    <xsl:param name="subtitle" select="''"/>

    <xsl:variable name="channels" select="$spectrum/channel"/>
    <xsl:variable name="e0" select="number($channels[1]/energy)"/>
    <xsl:variable name="e-last" select="number($channels[last()]/energy)"/>
    <xsl:variable name="e-counted" select="math:max($channels[counts &gt;= 1]/energy)"/>
    <xsl:variable name="results" select="$spectrum/.."/>
    <xsl:variable name="e-excitation" select="math:max($results/qelvox-input/excitation/*/energy)"/>
    <xsl:variable name="e-high">
      <xsl:choose>
        <xsl:when test="$e-excitation &gt; $e0 and not($e-counted &gt; $e-excitation * 1.02)">
          <!-- a little room beyond, so the scatter peaks stay off the frame -->
          <xsl:value-of select="$e-excitation * 1.02"/>
        </xsl:when>
        <xsl:when test="$e-counted &gt; $e0">
          <xsl:value-of select="$e-counted"/>
        </xsl:when>
        <xsl:when test="$e-last &gt; $e0">
          <xsl:value-of select="$e-last"/>
        </xsl:when>
        <xsl:otherwise>
          <xsl:value-of select="$e0 + 1"/>
        </xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:variable name="step">
      <xsl:call-template name="qelvox-plot-step">
        <xsl:with-param name="range" select="number($e-high) - $e0"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:variable name="first-tick" select="ceiling($e0 div $step)"/>
    <xsl:variable name="last-tick" select="ceiling(number($e-high) div $step)"/>
    <xsl:variable name="x-low" select="$e0"/>
    <xsl:variable name="x-high" select="$last-tick * $step"/>
    <xsl:variable name="counts-max" select="math:max($channels/counts[. &gt;= 1])"/>
    <!-- one decade above the strongest channel holds the line labels -->
    <xsl:variable name="decades">
      <xsl:choose>
        <xsl:when test="$counts-max &gt; 1">
          <xsl:value-of select="ceiling(math:log($counts-max) div math:log(10) - 0.000001) + 1"/>
        </xsl:when>
        <xsl:otherwise>1</xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:variable name="log-top" select="number($decades) * math:log(10)"/>
    <xsl:variable name="orders" select="$channels[1]/counts"/>
    <xsl:variable name="shown" select="$channels[number(energy) &lt;= $x-high]"/>
    <xsl:variable name="order-count" select="count($orders)"/>
    <xsl:variable name="top-order" select="string($orders[last()]/@interaction_number)"/>
    <!-- the history of the run's mode: forced detection fills the second -->
    <xsl:variable name="history"
                  select="$results/variance_reduction_history[fluorescence_line_counts] | $results/brute_force_history[not($results/variance_reduction_history/fluorescence_line_counts)]"/>
    <xsl:variable name="sorted-lines">
      <xsl:for-each select="$history/fluorescence_line_counts/fluorescence_line">
        <xsl:sort select="number(@total_counts)" data-type="number" order="descending"/>
        <line symbol="{../@symbol}" type="{@type}" energy="{@energy}"/>
      </xsl:for-each>
    </xsl:variable>
    <xsl:variable name="gain" select="number($results/qelvox-input/detector/gain)"/>

    <svg width="{$plot-width}" height="{$plot-height}" viewBox="0 0 {$plot-width} {$plot-height}" version="1.1"
         font-family="DejaVu Sans, Helvetica, Arial, sans-serif">
      <title><xsl:value-of select="$title"/></title>
      <style type="text/css">
        .frame { fill: none; stroke: #333333; stroke-width: 1.2; }
        .grid { stroke: #e3e6ea; stroke-width: 1; }
        .tick { stroke: #333333; stroke-width: 1; }
        .tick-label { font-size: 12px; fill: #333333; }
        .exponent { font-size: 9px; }
        .axis-title { font-size: 14px; fill: #222222; }
        .title { font-size: 18px; font-weight: bold; fill: #1a1a1a; }
        .subtitle { font-size: 12px; fill: #555555; }
        .legend-title { font-size: 13px; font-weight: bold; fill: #222222; }
        .legend-label { font-size: 12px; fill: #222222; }
        .spectrum { fill: none; stroke-width: 1.3; stroke-linejoin: round; stroke-linecap: round; }
        .line-label { font-size: 11px; fill: #222222; }
      </style>
      <rect x="0" y="0" width="{$plot-width}" height="{$plot-height}" fill="#ffffff"/>
      <text class="title" x="{$plot-left}" y="30"><xsl:value-of select="$title"/></text>
      <xsl:if test="string($subtitle) != ''">
        <!-- a long path keeps its end, which names the file, within the image -->
        <text class="subtitle" x="{$plot-left}" y="50">
          <xsl:choose>
            <xsl:when test="string-length($subtitle) &gt; 110">
              <xsl:value-of select="concat('…', substring($subtitle, string-length($subtitle) - 108))"/>
            </xsl:when>
            <xsl:otherwise><xsl:value-of select="$subtitle"/></xsl:otherwise>
          </xsl:choose>
        </text>
      </xsl:if>

      <g class="axes">
        <xsl:call-template name="qelvox-plot-x-ticks">
          <xsl:with-param name="index" select="$first-tick"/>
          <xsl:with-param name="last" select="$last-tick"/>
          <xsl:with-param name="step" select="number($step)"/>
          <xsl:with-param name="low" select="$x-low"/>
          <xsl:with-param name="high" select="$x-high"/>
        </xsl:call-template>
        <xsl:call-template name="qelvox-plot-y-ticks">
          <xsl:with-param name="decades" select="number($decades)"/>
        </xsl:call-template>
      </g>

      <clipPath id="plot-area">
        <rect x="{$plot-left}" y="{$plot-top}" width="{$plot-area-width}" height="{$plot-area-height}"/>
      </clipPath>
      <g clip-path="url(#plot-area)">
        <!-- the highest order first, so that the lower ones stay visible on top -->
        <xsl:for-each select="$orders">
          <xsl:sort select="position()" data-type="number" order="descending"/>
          <xsl:variable name="order" select="string(@interaction_number)"/>
          <xsl:variable name="colour">
            <xsl:call-template name="qelvox-plot-colour">
              <xsl:with-param name="index" select="count(preceding-sibling::counts) + 1"/>
            </xsl:call-template>
          </xsl:variable>
          <xsl:variable name="dashes">
            <xsl:call-template name="qelvox-plot-dashes">
              <xsl:with-param name="index" select="count(preceding-sibling::counts) + 1"/>
              <xsl:with-param name="count" select="$order-count"/>
            </xsl:call-template>
          </xsl:variable>
          <!-- a channel without a count ends a stretch of the curve -->
          <path class="spectrum" stroke="{$colour}" stroke-dasharray="{$dashes}" data-interaction="{$order}">
            <xsl:attribute name="d">
              <xsl:for-each select="$shown[number(counts[@interaction_number = $order]) &gt;= 1]">
                <xsl:variable name="c" select="number(counts[@interaction_number = $order])"/>
                <xsl:variable name="previous" select="number(preceding-sibling::channel[1]/counts[@interaction_number = $order])"/>
                <xsl:variable name="x" select="$plot-left + (number(energy) - $x-low) * $plot-area-width div ($x-high - $x-low)"/>
                <xsl:variable name="y" select="$plot-top + $plot-area-height - math:log($c) * $plot-area-height div $log-top"/>
                <xsl:variable name="next" select="number(following-sibling::channel[1]/counts[@interaction_number = $order])"/>
                <xsl:choose>
                  <xsl:when test="$previous &gt;= 1">L</xsl:when>
                  <xsl:otherwise>M</xsl:otherwise>
                </xsl:choose>
                <xsl:value-of select="format-number($x, '0.##')"/>
                <xsl:text>,</xsl:text>
                <xsl:value-of select="format-number($y, '0.##')"/>
                <xsl:text> </xsl:text>
                <!-- a channel alone between empty ones: a short mark at its height -->
                <xsl:if test="not($previous &gt;= 1) and not($next &gt;= 1)">
                  <xsl:text>h2 </xsl:text>
                </xsl:if>
              </xsl:for-each>
            </xsl:attribute>
          </path>
        </xsl:for-each>
      </g>
      <g class="line-labels">
        <xsl:call-template name="qelvox-plot-labels">
          <xsl:with-param name="lines" select="exsl:node-set($sorted-lines)/*"/>
          <xsl:with-param name="spectrum" select="$spectrum"/>
          <xsl:with-param name="top-order" select="$top-order"/>
          <xsl:with-param name="x-low" select="$x-low"/>
          <xsl:with-param name="x-high" select="$x-high"/>
          <xsl:with-param name="log-top" select="$log-top"/>
          <xsl:with-param name="window" select="3 * $gain"/>
        </xsl:call-template>
      </g>
      <rect class="frame" x="{$plot-left}" y="{$plot-top}" width="{$plot-area-width}" height="{$plot-area-height}"/>

      <text class="axis-title" x="{$plot-left + $plot-area-width div 2}" y="{$plot-top + $plot-area-height + 48}"
            text-anchor="middle">Energy (keV)</text>
      <text class="axis-title" text-anchor="middle"
            transform="translate(28 {$plot-top + $plot-area-height div 2}) rotate(-90)">Intensity (counts)</text>

      <g class="legend">
        <text class="legend-title" x="{$plot-left + $plot-area-width + 25}" y="{$plot-top + 14}">Interactions per photon</text>
        <text class="legend-label" x="{$plot-left + $plot-area-width + 25}" y="{$plot-top + 30}">(cumulative: at most)</text>
        <xsl:for-each select="$orders">
          <xsl:variable name="colour">
            <xsl:call-template name="qelvox-plot-colour">
              <xsl:with-param name="index" select="position()"/>
            </xsl:call-template>
          </xsl:variable>
          <xsl:variable name="dashes">
            <xsl:call-template name="qelvox-plot-dashes">
              <xsl:with-param name="index" select="position()"/>
              <xsl:with-param name="count" select="$order-count"/>
            </xsl:call-template>
          </xsl:variable>
          <xsl:variable name="y" select="$plot-top + 30 + position() * 22"/>
          <line x1="{$plot-left + $plot-area-width + 25}" y1="{$y - 4}" x2="{$plot-left + $plot-area-width + 55}"
                y2="{$y - 4}" stroke="{$colour}" stroke-width="2.5" stroke-dasharray="{$dashes}"/>
          <text class="legend-label" x="{$plot-left + $plot-area-width + 63}" y="{$y}">
            <xsl:choose>
              <xsl:when test="@interaction_number = 0">0</xsl:when>
              <xsl:otherwise>
                <xsl:text>&#8804; </xsl:text>
                <xsl:value-of select="@interaction_number"/>
              </xsl:otherwise>
            </xsl:choose>
          </text>
        </xsl:for-each>
      </g>
    </svg>
  </xsl:template>
</xsl:stylesheet>
